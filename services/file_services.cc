#include "services/file_services.h"

#include "app/program.h"

namespace dskhub::services {

std::unique_ptr<CommandHandlers> MakeFileServices(app::ProgramParts& parts) {
  auto dos = std::make_unique<lfn::LfnServices>(parts.machine);
  const ServiceParts serviceParts{parts.machine, parts.uart,    parts.link,
                                  *dos,          parts.outcome, parts.fileBuffer};
  return std::make_unique<FileServices>(serviceParts, std::move(dos));
}

}  // namespace dskhub::services
