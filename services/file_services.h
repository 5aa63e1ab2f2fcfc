// FileServices: the nine command handlers the command loop dispatches to, made of one part
// per kind of command: FileTransfer, DiskListing, PcListing and FileCommands.
// MakeFileServices builds them from what the program has set up.
#pragma once

#include <memory>
#include <utility>

#include "lfn/lfn.h"

#include "services/command_handlers.h"
#include "services/disk_listing.h"
#include "services/file_commands.h"
#include "services/file_transfer.h"
#include "services/pc_listing.h"
#include "services/service_parts.h"

namespace dskhub::app {
struct ProgramParts;
}  // namespace dskhub::app

namespace dskhub::services {

class FileServices : public CommandHandlers {
 public:
  // `ownedDos`, when given, is the LfnServices that `parts.dos` refers to, kept alive here.
  explicit FileServices(const ServiceParts& parts,
                        std::unique_ptr<lfn::LfnServices> ownedDos = nullptr)
      : ownedDos_(std::move(ownedDos)),
        parts_(parts),
        transfer_(parts_),
        diskListing_(parts_),
        pcListing_(parts_),
        commands_(parts_) {}

  void SendFile(ShortString name) override { transfer_.SendFile(name); }
  void GetFile(ShortString name) override { transfer_.GetFile(name); }
  void SendPcDirectory() override { pcListing_.SendPcDirectory(); }
  void SendDiskDirectory() override { diskListing_.SendDiskDirectory(); }
  void DeleteEntry(ShortString name) override { commands_.DeleteEntry(name); }
  void RenameEntry(ShortString name) override { commands_.RenameEntry(name); }
  void SendCurrentPath() override { commands_.SendCurrentPath(); }
  void ChangeDir(ShortString name) override { commands_.ChangeDir(name); }
  void ChangeDrive(ShortString name) override { commands_.ChangeDrive(name); }
  void MakeDir(ShortString name) override { commands_.MakeDir(name); }

 private:
  std::unique_ptr<lfn::LfnServices> ownedDos_;
  const ServiceParts parts_;  // the parts below keep a reference to this copy
  FileTransfer transfer_;
  DiskListing diskListing_;
  PcListing pcListing_;
  FileCommands commands_;
};

// The program's HandlerFactory: the file services over the program's link, outcome and file
// buffer, with long-filename DOS services of their own.
std::unique_ptr<CommandHandlers> MakeFileServices(app::ProgramParts& parts);

}  // namespace dskhub::services
