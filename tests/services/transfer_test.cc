// Loads and saves over the simulated cable: packet cutting, buffer flushes, names, and every
// failure the exchange can meet, with what is left on the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "pc/dos/dos_codes.h"
#include "pc/dos_interface.h"
#include "services/file_services.h"
#include "tests/services/services_fixture.h"

namespace dskhub::services {
namespace {

using peer::C64Link;
using testing::ProgramRig;

// The most data the server puts into one packet of a load.
constexpr uint8_t Full = 252;

// Also checks that every packet is of type 0, file data.
std::vector<size_t> Lengths(const std::vector<peer::Packet>& packets) {
  std::vector<size_t> lengths;
  for (const peer::Packet& packet : packets) {
    EXPECT_EQ(packet.type, 0);
    lengths.push_back(packet.data.size());
  }
  return lengths;
}

Bytes Joined(const std::vector<peer::Packet>& packets) {
  Bytes bytes;
  for (const peer::Packet& packet : packets) {
    bytes.insert(bytes.end(), packet.data.begin(), packet.data.end());
  }
  return bytes;
}

// Packet lengths of one block: full packets and the rest.
std::vector<size_t> Cut(size_t bytes) {
  // 600 bytes give 252, 252 and 96. A multiple of 252 gives full packets alone, with no empty one
  // at the end.
  std::vector<size_t> lengths(bytes / Full, Full);
  if (bytes % Full) lengths.push_back(bytes % Full);
  return lengths;
}

// Joins the lengths of successive blocks. They cannot be computed from the total size, because
// each block is cut on its own and may end in a short packet.
std::vector<size_t> operator+(std::vector<size_t> a, const std::vector<size_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using LoadTest = ServicesTest;

// The sizes sit on the edges of a packet and of the 61440-byte block read at a time. With 61441
// bytes, the last byte comes from a second read and travels alone; cutting across blocks would
// have put 205 bytes into the last packet instead.
TEST_F(LoadTest, CutsBlocksIntoPackets) {
  const struct {
    size_t size;
    std::vector<size_t> lengths;
  } cases[] = {
      {0, {}},
      {252, {252}},
      {253, {252, 1}},
      {61440, Cut(61440)},
      {61441, Cut(61440) + std::vector<size_t>{1}},
  };
  // 243 full packets hold 61236 bytes, which leaves 204 for the last one.
  ASSERT_EQ(Cut(61440).size(), 244u);
  ASSERT_EQ(Cut(61440).back(), 204u);
  for (const auto& c : cases) Put("f" + std::to_string(c.size), Pattern(c.size));
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.size);
      Command(link, peer::CmdSendFile, "f" + std::to_string(c.size));
      ExpectStatus(link, peer::StatusOk);
      const std::vector<peer::Packet> packets = ReceiveAll(link);
      EXPECT_EQ(Lengths(packets), c.lengths);
      EXPECT_EQ(Joined(packets), Pattern(c.size));
    }
  });
  // None of the loads may have produced an error report.
  EXPECT_EQ(testing::CountOf(Console(), "There was"), 0u) << Console();
}

// Every file has its own length and seed, so the content received tells which entry the server
// chose. "*" must give the first file in listing order, and a name with a folder must not fall
// back to the file of that name in the root.
TEST_F(LoadTest, FindsTheEntryWhereTheRequestPoints) {
  Put("hello.prg", Pattern(10, 1));
  Put("abcdefghijklmnop", Pattern(11, 2));
  // One letter longer than the name above. Both shorten to ABCDEF, so this one gets the alias
  // ABCDEF~2.
  Put("abcdefghijklmnopq", Pattern(12, 3));
  Put("games/hello.prg", Pattern(13, 4));
  Put("games/only.prg", Pattern(14, 5));
  Put("locked.prg", Pattern(15, 6));
  MakeReadOnly("locked.prg");
  std::filesystem::create_directories(Root() / "empty");
  const struct {
    const char* request;
    Bytes content;  // empty: StatusOpenError
  } cases[] = {
      {"hello.prg", Pattern(10, 1)},
      {"HELLO.PRG", Pattern(10, 1)},
      {"abcdefghijklmnop", Pattern(11, 2)},
      {"abcdefghijklmnopq", Pattern(12, 3)},
      {"abcdef~2", Pattern(12, 3)},
      {"locked.prg", Pattern(15, 6)},
      {"*", Pattern(11, 2)},
      {"*.prg", Pattern(10, 1)},
      {"h?llo.*", Pattern(10, 1)},
      {"games/hello.prg", Pattern(13, 4)},
      {"games\\h*", Pattern(13, 4)},
      {"c:games/hello.prg", Pattern(13, 4)},
      {"games/only.prg", Pattern(14, 5)},
      {"games", {}},
      {"emp*", {}},
      {"empty/*", {}},
      {"nothing.prg", {}},
      {"nowhere/hello.prg", {}},
      {"../hello.prg", {}},
  };
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.request);
      Command(link, peer::CmdSendFile, c.request);
      // Empty content marks a request to be refused. This works because no row loads an empty
      // file.
      if (c.content.empty()) {
        ExpectStatus(link, peer::StatusOpenError);
        continue;
      }
      ExpectStatus(link, peer::StatusOk);
      EXPECT_EQ(Joined(ReceiveAll(link)), c.content);
    }
  });
  // The six requests with empty content, from "games" to "../hello.prg", leave one report each.
  EXPECT_EQ(testing::CountOf(Console(), "There was internal error number: 132\r\n"), 6u);
}

// A C64 script that starts a load of "f" (600 bytes: 252 + 252 + 96) and then misbehaves.
struct LoadFault {
  const char* what;
  std::function<void(C64Link&)> after;  // runs after the command packet
  const char* report;
};

TEST_F(LoadTest, EndsOnEveryFault) {
  // Wraps a fault that starts after the server's opening StatusOk. The inner function is copied
  // in, since the table calls it after this lambda has returned.
  const auto okThen = [](std::function<void(C64Link&)> then) {
    return [then](C64Link& link) {
      ExpectStatus(link, peer::StatusOk);
      then(link);
    };
  };
  // The most common fault: take the first packet, answer it with the given bytes and expect the
  // server to give up without another word. The server reports the first byte as the external
  // error number, so 0x88 becomes 136 and a data packet's type becomes 0.
  const auto answerFirstWith = [&](Bytes answer) {
    return okThen([answer](C64Link& link) {
      Next(link);
      link.port().Write(answer);
      ExpectSilence(link);
    });
  };
  const LoadFault faults[] = {
      {"StatusEnd for a packet", answerFirstWith({0x81, 0x81, 0x00}),
       "There was external error number: 129"},
      {"an error status for a packet", answerFirstWith({0x88, 0x88, 0x00}),
       "There was external error number: 136"},
      {"a data packet for a packet", answerFirstWith(peer::EncodeDataPacket(0, Bytes{1})),
       "There was external error number: 0"},
      {"a damaged answer", answerFirstWith(DamagedStatus), "There was internal error number: 133"},
      {"no answer", okThen([](C64Link& link) {
         Next(link);
         ExpectSilence(link);
       }),
       "There was detected TIME-OUT error!"},
      {"CTS off for StatusOk",
       [](C64Link& link) {
         // CTS is off before the server can answer the command, so even the opening status times
         // out.
         link.port().SetCts(false);
         ExpectSilence(link);
         link.port().SetCts(true);
       },
       "There was detected TIME-OUT error!"},
      {"CTS off for a packet", okThen([](C64Link& link) {
         Next(link);
         // The acknowledgement still reaches the server, since CTS blocks just its sending side.
         // It then times out on the second packet.
         link.port().SetCts(false);
         EXPECT_TRUE(link.SendStatus(peer::StatusOk));
         ExpectSilence(link);
         link.port().SetCts(true);
       }),
       "There was detected TIME-OUT error!"},
      {"CTS off for StatusEnd", okThen([](C64Link& link) {
         // 600 bytes make three packets. CTS drops before the third is acknowledged, so the one
         // thing left to send is StatusEnd.
         for (int i = 0; i < 3; ++i) {
           Next(link);
           if (i == 2) link.port().SetCts(false);
           EXPECT_TRUE(link.SendStatus(peer::StatusOk));
         }
         ExpectSilence(link);
         link.port().SetCts(true);
       }),
       "There was detected TIME-OUT error!"},
  };
  Put("f", Pattern(600));
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    for (const LoadFault& fault : faults) {
      SCOPED_TRACE(fault.what);
      // Several faults share the time-out report, so the wait is for one more than were there
      // before. The next command then finds the server back at its attention wait.
      const size_t reports = testing::CountOf(rig.Console(), fault.report);
      Command(link, peer::CmdSendFile, "f");
      fault.after(link);
      rig.WaitForConsole(fault.report, reports + 1);
    }
  });
}

using SaveTest = ServicesTest;

constexpr size_t MaxData = 255;  // the C64 sends packets of up to 255 bytes
// 240 packets of 255 bytes are 61200 bytes. In a block of 61440 that leaves 240, too few for
// another full packet, so the buffer is written out at this count.
constexpr size_t PacketsPerFlush = 240;

// Sends data packets `first` to `last` (counted from 1) of `data`, each answered StatusOk.
void SendPackets(C64Link& link, const Bytes& data, size_t first, size_t last) {
  // Both ends must lie within the data, as an offset past its end would make the unsigned
  // difference below wrap. Packet 3 starts at byte 510, and the last packet may be short.
  for (size_t n = first; n <= last; ++n) {
    const size_t offset = (n - 1) * MaxData;
    const size_t count = std::min(MaxData, data.size() - offset);
    ASSERT_TRUE(link.SendData(std::span(data).subspan(offset, count)));
    ExpectStatus(link, peer::StatusOk);
  }
}

// What a file holds after that many full packets; the data must be at least that long.
Bytes Prefix(const Bytes& data, size_t packets) {
  return Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(packets * MaxData));
}

// The sizes surround the flush after 240 packets: p240 ends exactly on it, leaving nothing to
// write at the end, and p241 has one byte after it. "again240" repeats the edge to show that the
// count starts afresh for each save.
TEST_F(SaveTest, StoresExactlyWhatArrives) {
  // An existing file five times as long as the one that replaces it. No tail of the old content
  // may remain.
  Put("longer.prg", Pattern(5000, 9));
  const struct {
    const char* name;
    size_t size;
  } cases[] = {
      {"empty.prg", 0},
      {"one.prg", 1},
      {"p240.prg", 240 * MaxData},
      {"p241.prg", 240 * MaxData + 1},
      {"again240.prg", 240 * MaxData},
      {"abcdefghijklmnop", 300},
      {"abcdefghijklmnopq", 301},
      {"longer.prg", 1000},
  };
  Serve([&](ProgramRig& rig) {
    peer::C64Client client = rig.Client();
    for (const auto& c : cases) {
      auto saved = client.Save(c.name, Pattern(c.size, 1));
      EXPECT_TRUE(saved) << c.name << ": " << saved.error().Describe();
    }
  });
  for (const auto& c : cases) EXPECT_EQ(Content(c.name), Pattern(c.size, 1)) << c.name;
  // No further entry, such as one used while receiving, is left beside the saved files.
  EXPECT_EQ(Names().size(), std::size(cases));
}

TEST_F(SaveTest, RefusesWhatCannotBeWritten) {
  Put("locked.prg", Pattern(10));
  MakeReadOnly("locked.prg");
  std::filesystem::create_directories(Root() / "games");
  // A host link that leads nowhere, where the host makes links: DOS does not show it, and its
  // name cannot be created.
  const std::filesystem::path gone = Root().string() + "-gone";
  // Some hosts do not allow links. The name is then left out of the test below.
  const bool linked = testing::MakeSymlink(gone, Root() / "hidden.prg", testing::LinkKind::File);
  // Names DOS cannot create, refused before anything is acknowledged.
  std::vector<std::string> refused = {"locked.prg", "games",      "nowhere/x.prg", "a*.prg",
                                      "x?.prg",     "../out.prg", "e:x.prg",       "..",
                                      "...",        "name.",      "name ",         "c::x"};
  std::vector<std::string> names = {"games", "locked.prg"};
  if (linked) {
    refused.push_back("hidden.prg");
    // Inserted between "games" and "locked.prg" to keep the list in the sorted order that Names
    // returns.
    names.insert(names.begin() + 1, "hidden.prg");
  }
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    for (const std::string& name : refused) {
      SCOPED_TRACE(name);
      Command(link, peer::CmdGetFile, name);
      // The refusal is the first answer to the command, so the C64 sends no data and can go
      // straight on to the next name.
      ExpectStatus(link, peer::StatusOpenError);
    }
  });
  EXPECT_EQ(testing::CountOf(Console(), "There was internal error number: 132\r\n"),
            refused.size());
  EXPECT_EQ(Content("locked.prg"), Pattern(10));
  EXPECT_EQ(Names(), names);
  EXPECT_TRUE(Names("games").empty());
  // Writing through the link would have created its target outside the root.
  EXPECT_FALSE(std::filesystem::exists(gone));
}

TEST_F(SaveTest, RefusedOnAReadOnlyDrive) {
  // The read-only setting applies to C: alone.
  UseDrives("", true);
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    Command(link, peer::CmdGetFile, "new.prg");
    ExpectStatus(link, peer::StatusOpenError);
  });
  // The refused save left neither the file nor an entry for receiving it.
  EXPECT_TRUE(Names().empty());
}

TEST_F(SaveTest, AReplacedFileKeepsItsName) {
  Put("HELLO.PRG", Pattern(10));
  Put("abcdefghijklmnopq", Pattern(10));
  Put("games/Mixed.Case", Pattern(10));
  // Case twins, listed as FOO.PRG and FOO~1.PRG: the second is seen under its alias only. A
  // Windows folder holds no twins.
  if (!testing::HostIsWindows) {
    // The capital sorts first, so this twin gets FOO.PRG and the next one the alias FOO~1.PRG.
    Put("Foo.prg", Pattern(10));
    Put("foo.prg", Pattern(10));
  }
  const struct {
    const char* request;
    const char* stored;
    bool twin;
  } cases[] = {
      {"hello.prg", "HELLO.PRG", false},
      {"abcdef~1", "abcdefghijklmnopq", false},
      {"games/mixed.case", "games/Mixed.Case", false},
      {"FOO~1.PRG", "foo.prg", true},
  };
  // Skips the twin row on Windows, where the file was not created. The parameter is generic
  // because the row type has no name.
  const auto heldByHost = [](const auto& c) { return !c.twin || !testing::HostIsWindows; };
  Serve([&](ProgramRig& rig) {
    peer::C64Client client = rig.Client();
    for (const auto& c : cases) {
      if (!heldByHost(c)) continue;
      EXPECT_TRUE(client.Save(c.request, Pattern(20, 5))) << c.request;
      // Loading by the same request shows that the short name still leads to the file after it was
      // replaced, and not to a twin or a new entry.
      auto loaded = client.Load(c.request);
      ASSERT_TRUE(loaded) << c.request << ": " << loaded.error().Describe();
      EXPECT_EQ(loaded.value(), Pattern(20, 5)) << c.request;
    }
  });
  for (const auto& c : cases) {
    if (heldByHost(c)) {
      EXPECT_EQ(Content(c.stored), Pattern(20, 5)) << c.stored;
    }
  }
  if (testing::HostIsWindows) {
    EXPECT_EQ(Names(), (std::vector<std::string>{"HELLO.PRG", "abcdefghijklmnopq", "games"}));
  } else {
    // Replacing one twin by its alias must not touch the other.
    EXPECT_EQ(Content("Foo.prg"), Pattern(10));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Foo.prg", "HELLO.PRG", "abcdefghijklmnopq",
                                                 "foo.prg", "games"}));
  }
  EXPECT_EQ(Names("games"), (std::vector<std::string>{"Mixed.Case"}));
}

// The size of the one file in the root that the test did not name: the entry being received.
std::optional<uintmax_t> StagingSize(const std::filesystem::path& root,
                                     const std::vector<std::string>& known) {
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) return entry.file_size();
  }
  return std::nullopt;
}

// If the packet count carried over from one save to the next, the 100 packets of the first would
// make the second flush at its 140th packet. The size on the disk shows when the write really
// happens.
TEST_F(SaveTest, WritesTheBufferAtEachTransfersOwn240thPacket) {
  const Bytes first = Pattern(100 * MaxData, 1);
  const Bytes second = Pattern(241 * MaxData, 2);
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    Command(link, peer::CmdGetFile, "first.prg");
    ExpectStatus(link, peer::StatusOk);
    SendPackets(link, first, 1, 100);
    ASSERT_TRUE(link.SendStatus(peer::StatusEnd));

    Command(link, peer::CmdGetFile, "second.prg");
    ExpectStatus(link, peer::StatusOk);
    SendPackets(link, second, 1, 239);
    // 239 packets have been acknowledged, yet they are still in the buffer.
    EXPECT_EQ(StagingSize(Root(), {"first.prg"}), 0u);
    SendPackets(link, second, 240, 240);
    // The acknowledgement of packet 240 has arrived, so the write must already be done: the server
    // writes before it answers.
    EXPECT_EQ(StagingSize(Root(), {"first.prg"}), 240 * MaxData);
    SendPackets(link, second, 241, 241);
    ASSERT_TRUE(link.SendStatus(peer::StatusEnd));
    // The script gets no answer to its StatusEnd. The first wait is the one at the start, so the
    // third begins once both saves are finished.
    rig.WaitForAttentionWait(3);
  });
  EXPECT_EQ(Content("first.prg"), first);
  EXPECT_EQ(Content("second.prg"), second);
  EXPECT_EQ(Names(), (std::vector<std::string>{"first.prg", "second.prg"}));
}

// A save of "new.prg" and of the existing "old.prg" that goes wrong after two packets.
struct SaveFault {
  const char* what;
  std::function<void(C64Link&, const Bytes&)> run;  // runs after the command packet
  size_t packetsKept;                               // what a new name keeps
  const char* report;
};

TEST_F(SaveTest, AFailedSaveKeepsAnExistingFileAndWhatANewNameReceived) {
  // Most faults share this start: the opening status and two full packets, 510 bytes, before
  // things go wrong.
  const auto afterTwo = [](std::function<void(C64Link&, const Bytes&)> then) {
    return [then](C64Link& link, const Bytes& data) {
      ExpectStatus(link, peer::StatusOk);
      SendPackets(link, data, 1, 2);
      then(link, data);
    };
  };
  const SaveFault faults[] = {
      {"a damaged packet", afterTwo([](C64Link& link, const Bytes& data) {
         // Ten bytes from where the third packet would start. They fail the check, so none of them
         // may appear in the file.
         link.port().Write(DamagedDataPacket(std::span(data).subspan(2 * MaxData, 10)));
         ExpectStatus(link, peer::StatusChecksumError);
       }),
       2, "There was internal error number: 133"},
      {"no packet", afterTwo([](C64Link& link, const Bytes&) { ExpectSilence(link); }), 2,
       "There was detected TIME-OUT error!"},
      {"a status other than StatusEnd", afterTwo([](C64Link& link, const Bytes&) {
         ASSERT_TRUE(link.SendStatus(peer::StatusReadError));
         ExpectSilence(link);
       }),
       2, "There was external error number: 130"},
      {"CTS off for an acknowledgement",
       [](C64Link& link, const Bytes& data) {
         ExpectStatus(link, peer::StatusOk);
         // One packet is sent here and the second with CTS off. The server receives that second
         // packet but cannot acknowledge it, and it still counts as kept.
         SendPackets(link, data, 1, 1);
         link.port().SetCts(false);
         ASSERT_TRUE(link.SendData(std::span(data).subspan(MaxData, MaxData)));
         ExpectSilence(link);
         link.port().SetCts(true);
       },
       2, "There was detected TIME-OUT error!"},
      {"CTS off for the first StatusOk",
       [](C64Link& link, const Bytes&) {
         // The file is already created when the first status fails to go out, so a new name stays
         // behind, empty.
         link.port().SetCts(false);
         ExpectSilence(link);
         link.port().SetCts(true);
       },
       0, "There was detected TIME-OUT error!"},
  };
  const Bytes data = Pattern(5 * MaxData, 3);
  const Bytes old = Pattern(700, 4);
  std::vector<std::string> names;
  // Puts "new" names at even places and "old" names at odd ones: fault 1 uses names[2] and
  // names[3]. Only the old ones exist before the run.
  for (size_t i = 0; i < std::size(faults); ++i) {
    names.push_back("new" + std::to_string(i));
    names.push_back("old" + std::to_string(i));
    Put(names.back(), old);
  }
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    for (size_t i = 0; i < std::size(faults); ++i) {
      SCOPED_TRACE(faults[i].what);
      // Each fault runs twice, first against the existing file and then against the new name, as
      // the two have different outcomes.
      for (const std::string& name : {names[2 * i + 1], names[2 * i]}) {
        const size_t reports = testing::CountOf(rig.Console(), faults[i].report);
        Command(link, peer::CmdGetFile, name);
        faults[i].run(link, data);
        rig.WaitForConsole(faults[i].report, reports + 1);
      }
    }
  });
  for (size_t i = 0; i < std::size(faults); ++i) {
    SCOPED_TRACE(faults[i].what);
    EXPECT_EQ(Content(names[2 * i + 1]), old);
    EXPECT_EQ(Content(names[2 * i]), Prefix(data, faults[i].packetsKept));
  }
  // Sorting breaks the even and odd pairing, so it has to follow the last use of the indexes.
  std::sort(names.begin(), names.end());
  // Also shows that no staging entry survived a failed save.
  EXPECT_EQ(Names(), names);
}

// The rig's DOS with one file function failing while armed: a write fails with nothing
// written; a close closes the file but reports a failure, as a close whose last data did not
// reach the disk does.
class FailingDos : public pc::DosServices {
 public:
  explicit FailingDos(pc::DosServices& dos) : dos_(dos) {}
  void Arm(uint8_t function) { armed_ = function; }

  bool Int21(pc::Registers& r, pc::Memory& m) override {
    const uint8_t function = r.ah();
    if (armed_ == 0 || function != armed_) return dos_.Int21(r, m);
    // The handle is really closed before the failure is reported; otherwise the check for open
    // files after the run would fail. A failing write is not passed on, so nothing reaches the
    // file.
    if (function == pc::dos::fn::Close) dos_.Int21(r, m);
    r.Fail(pc::dos::error::AccessDenied);
    return true;
  }

 private:
  pc::DosServices& dos_;
  uint8_t armed_ = 0;
};

// A save of "new" and of the existing "old" whose writing fails.
struct WriteFault {
  const char* what;
  uint8_t function;  // the DOS function that fails
  size_t packets;    // data packets sent before StatusEnd
  size_t kept;       // packets a new name keeps
};

TEST_F(SaveTest, AFailedWriteIsReportedAndSparesAnExistingFile) {
  const WriteFault faults[] = {
      {"the write after the 240th packet", pc::dos::fn::Write, 240, 0},
      {"the write after StatusEnd", pc::dos::fn::Write, 2, 0},
      {"the close after StatusEnd", pc::dos::fn::Close, 2, 2},
  };
  // Exactly enough data for one full buffer, 61200 bytes; the faults after StatusEnd use the first
  // two packets of it.
  const Bytes data = Pattern(PacketsPerFlush * MaxData, 6);
  const Bytes old = Pattern(700, 7);
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(faults); ++i) {
    names.push_back("new" + std::to_string(i));
    names.push_back("old" + std::to_string(i));
    Put(names.back(), old);
  }
  // Wraps the rig's own DOS, which therefore still counts the open files and searches that Serve
  // checks.
  FailingDos failing(*rig_.dos());
  rig_.machine().InstallDos(&failing);
  constexpr const char* Report = "There was internal error number: 131\r\n";
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    // The server's first wait has begun before the script sends anything, and each save adds one.
    size_t waits = 1;
    for (size_t i = 0; i < std::size(faults); ++i) {
      const WriteFault& fault = faults[i];
      SCOPED_TRACE(fault.what);
      for (const std::string& name : {names[2 * i + 1], names[2 * i]}) {
        const size_t reports = testing::CountOf(rig.Console(), Report);
        Command(link, peer::CmdGetFile, name);
        ExpectStatus(link, peer::StatusOk);
        // Armed after the opening status, when the file has already been created, so that the
        // failure hits the transfer and not the opening.
        failing.Arm(fault.function);
        if (fault.packets == PacketsPerFlush) {
          // The packet that fills the buffer is sent apart from the others, because the failed
          // write turns its answer into StatusWriteError, while SendPackets expects StatusOk.
          SendPackets(link, data, 1, fault.packets - 1);
          ASSERT_TRUE(link.SendData(std::span(data).subspan((fault.packets - 1) * MaxData)));
          ExpectStatus(link, peer::StatusWriteError);
        } else {
          SendPackets(link, data, 1, fault.packets);
          ASSERT_TRUE(link.SendStatus(peer::StatusEnd));
        }
        // The write or close happens while the server finishes the command, so the failure must
        // stay armed until the next wait has begun.
        rig.WaitForAttentionWait(++waits);
        failing.Arm(0);
        EXPECT_EQ(testing::CountOf(rig.Console(), Report), reports + 1) << name;
      }
    }
  });
  for (size_t i = 0; i < std::size(faults); ++i) {
    SCOPED_TRACE(faults[i].what);
    EXPECT_EQ(Content(names[2 * i + 1]), old);
    // A failed write leaves the new name empty. After a failed close both packets are there,
    // because the write before it went through.
    EXPECT_EQ(Content(names[2 * i]), Prefix(data, faults[i].kept));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Names(), names);
}

// --- Staging entries: DSKHUB00.$$$ to DSKHUB99.$$$ are the saves' own ---

std::string StagingName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "dskhub%02d.$$$", number);
  return name;
}

// The names the PC-style listing shows.
std::vector<std::string> PcListed(peer::C64Client& client) {
  std::vector<std::string> names;
  auto records = client.PcDirectory();
  EXPECT_TRUE(records) << records.error().Describe();
  if (records) {
    for (const peer::PcRecord& record : records.value()) {
      const size_t open = record.line.find('"');
      names.push_back(record.line.substr(open + 1, record.line.find('"', open + 1) - open - 1));
    }
  }
  return names;
}

// Whether the disk-style listing shows `text` anywhere.
bool DiskListingShows(peer::C64Client& client, std::string_view text) {
  auto image = client.DiskDirectory();
  EXPECT_TRUE(image) << image.error().Describe();
  return image && std::search(image.value().begin(), image.value().end(), text.begin(),
                              text.end()) != image.value().end();
}

// Tries all hundred names. The small letters are deliberate: the names must be refused whichever
// case the C64 uses.
TEST_F(SaveTest, TheC64CannotSaveUnderTheStagingNames) {
  Put("game.prg", Pattern(700, 1));
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    for (int number = 0; number < 100; ++number) {
      SCOPED_TRACE(number);
      Command(link, peer::CmdGetFile, StagingName(number));
      ExpectStatus(link, peer::StatusOpenError);
    }
    // Every staging name is free for the save that replaces a file.
    peer::C64Client client = rig.Client();
    // Replacing a file needs a staging entry, so this would fail if the refused saves had used up
    // the names.
    auto saved = client.Save("game.prg", Pattern(300, 2));
    EXPECT_TRUE(saved) << saved.error().Describe();
  });
  EXPECT_EQ(Content("game.prg"), Pattern(300, 2));
  EXPECT_EQ(Names(), std::vector<std::string>{"game.prg"});
}

// Staging entries as a server stopped in the middle of saves leaves them, and a folder of the
// same form: no request reaches them, no listing shows them, and the next save that replaces
// a file in their folder removes the received files among them. An old file that was stepping
// aside (a server stopped between the two renames) is kept: it may be the only copy.
TEST_F(SaveTest, LeftoverStagingEntriesAreHiddenAndRemovedByTheNextReplacement) {
  Put("DSKHUB00.$$$", Pattern(50, 3));
  Put("DSKOLD00.$$$", Pattern(80, 3));
  // Small letters and a high number: both the hiding and the removal must go by the form of the
  // name, not its case or position.
  Put("dskhub42.$$$", Pattern(60, 4));
  // Lies in another folder than the file replaced below, so it must survive.
  Put("sub/DSKHUB01.$$$", Pattern(70, 5));
  Put("keep.prg", Pattern(700, 6));
  // Has the form of a staging name but is a folder, so it must be hidden and refused like the
  // files, yet not removed.
  std::filesystem::create_directories(Root() / "DSKHUB05.$$$");
  const struct {
    uint8_t command;
    const char* argument;  // as the C64 sends it, with the two characters the loop trims
    uint8_t status;
  } refused[] = {
      {peer::CmdSendFile, "dskhub00.$$$", peer::StatusOpenError},
      {peer::CmdSendFile, "DSKHUB42.$$$", peer::StatusOpenError},
      {peer::CmdSendFile, "sub/dskhub01.$$$", peer::StatusOpenError},
      {peer::CmdSendFile, "dskhub*.*", peer::StatusOpenError},
      {peer::CmdSendFile, "*.$$$", peer::StatusOpenError},
      {peer::CmdSendFile, "dskold00.$$$", peer::StatusOpenError},
      {peer::CmdDelete, "s:dskold00.$$$", peer::StatusDeleteError},
      {peer::CmdGetFile, "dskhub00.$$$", peer::StatusOpenError},
      {peer::CmdGetFile, "c:dskhub07.$$$", peer::StatusOpenError},
      {peer::CmdGetFile, "dskhub05.$$$/in.prg", peer::StatusOpenError},
      {peer::CmdDelete, "s:dskhub00.$$$", peer::StatusDeleteError},
      {peer::CmdDelete, "s:dskhub05.$$$", peer::StatusDeleteError},
      {peer::CmdRename, "r:dskhub00.$$$,x.prg", peer::StatusRenameError},
      {peer::CmdRename, "r:keep.prg,dskhub07.$$$", peer::StatusRenameError},
      {peer::CmdRename, "r:keep.prg,dskhub05.$$$/keep.prg", peer::StatusRenameError},
      {peer::CmdMakeDir, "mddskhub06.$$$", peer::StatusDirError},
      {peer::CmdChangeDir, "cddskhub05.$$$", peer::StatusDirError},
  };
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    for (const auto& c : refused) {
      SCOPED_TRACE(c.argument);
      Command(link, c.command, c.argument);
      ExpectStatus(link, c.status);
    }
    peer::C64Client client = rig.Client();
    // Neither the staging files, the old file stepping aside nor the folder shows up.
    EXPECT_EQ(PcListed(client), (std::vector<std::string>{"SUB", "KEEP.PRG"}));
    EXPECT_FALSE(DiskListingShows(client, "DSKHUB"));
    // A pattern sends the first file it matches that is no staging entry.
    auto loaded = client.Load("*");
    ASSERT_TRUE(loaded) << loaded.error().Describe();
    EXPECT_EQ(loaded.value(), Pattern(700, 6));
    // This replacement triggers the cleaning of the root; the requests before it left everything
    // in place.
    auto saved = client.Save("keep.prg", Pattern(300, 7));
    EXPECT_TRUE(saved) << saved.error().Describe();
  });
  // One report for each refused request, and none from the listings, the load or the save.
  EXPECT_EQ(testing::CountOf(Console(), "There was internal error number: "), std::size(refused));
  EXPECT_EQ(Content("keep.prg"), Pattern(300, 7));
  EXPECT_EQ(Names(), (std::vector<std::string>{"DSKHUB05.$$$", "DSKOLD00.$$$", "keep.prg", "sub"}));
  EXPECT_EQ(Content("DSKOLD00.$$$"), Pattern(80, 3));
  EXPECT_EQ(Names("sub"), std::vector<std::string>{"DSKHUB01.$$$"});
  // The refused save to "dskhub05.$$$/in.prg" created nothing inside the folder.
  EXPECT_TRUE(Names("DSKHUB05.$$$").empty());
}

// The C64 stops in the middle of a save that replaces a file and asks for the listings
// before the server's time-out.
TEST_F(SaveTest, ASaveInProgressDoesNotShowItsStagingEntry) {
  Put("keep.prg", Pattern(700, 8));
  Serve([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    Command(link, peer::CmdGetFile, "keep.prg");
    ExpectStatus(link, peer::StatusOk);
    // Three packets stay below the flush, so the data is in memory while the staging entry already
    // exists on the disk.
    SendPackets(link, Pattern(3 * MaxData, 9), 1, 3);
    // Reads the host folder directly, which shows the entry that the listings must hide. Without
    // this check, the test would also pass if no such entry existed yet.
    const std::vector<std::string> during = Names();
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[0], "DSKHUB00.$$$");
    peer::C64Client client = rig.Client();
    EXPECT_EQ(PcListed(client), std::vector<std::string>{"KEEP.PRG"});
    EXPECT_FALSE(DiskListingShows(client, "DSKHUB"));
    // The whole script took less simulated time than one time-out, so the listings cannot have
    // come after the server had given up the save by itself.
    EXPECT_LT(rig.clock().Now(), pc::Time{} + ServerTimeout);
  });
  // The unfinished save left the old content untouched, and its staging entry is gone.
  EXPECT_EQ(Content("keep.prg"), Pattern(700, 8));
  EXPECT_EQ(Names(), std::vector<std::string>{"keep.prg"});
}

// The file services over the first 1000 bytes of the program's file buffer, with the rest of
// the program's block marked: a transfer moves blocks of the buffer it is handed and writes
// nothing past its end.
class SmallFileBufferTest : public ServicesTest {
 protected:
  static constexpr uint16_t BufferBytes = 1000;
  static constexpr uint8_t Marker = 0xA5;

  void ServeSmall(const ProgramRig::Script& c64) {
    const auto handlers = [this](const ServerContext& context) {
      // Works on a copy, so the server's own context keeps the full buffer and just the file
      // services see 1000 bytes.
      ServerContext small = context;
      small.fileBuffer.size = BufferBytes;
      rest_ = {context.fileBuffer.address + BufferBytes,
               static_cast<uint16_t>(context.fileBuffer.size - BufferBytes)};
      // The filling is done before the services exist, so later changes in this area come after
      // it.
      context.machine.memory().Fill(rest_.address, rest_.size, Marker);
      return std::make_unique<FileServices>(small);
    };
    // Calls the rig directly, because the handlers must be passed in. The checks for open files
    // and searches in Serve are therefore not made here.
    EXPECT_EQ(rig_.Run({"/c1", "2"}, c64, handlers), 0);
  }

  // The bytes of the program's block past the small buffer that lost their marker.
  size_t Overwritten() {
    Bytes rest(rest_.size);
    rig_.machine().memory().ReadBlock(rest_.address, rest);
    return static_cast<size_t>(
        std::count_if(rest.begin(), rest.end(), [](uint8_t byte) { return byte != Marker; }));
  }

  pc::FarSpan rest_;
};

TEST_F(SmallFileBufferTest, LoadsInBlocksOfTheBuffer) {
  Put("f.prg", Pattern(2500));
  ServeSmall([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    Command(link, peer::CmdSendFile, "f.prg");
    ExpectStatus(link, peer::StatusOk);
    const std::vector<peer::Packet> packets = ReceiveAll(link);
    // Each 1000-byte block is cut by itself into 252, 252, 252 and 244, and the last 500 bytes
    // into 252 and 248.
    EXPECT_EQ(Lengths(packets), Cut(1000) + Cut(1000) + Cut(500));
    EXPECT_EQ(Joined(packets), Pattern(2500));
  });
  // Makes sure that there was a marked area at all; over an empty one the next check would prove
  // nothing.
  EXPECT_GT(rest_.size, 0u);
  EXPECT_EQ(Overwritten(), 0u);
}

TEST_F(SmallFileBufferTest, SavesThroughTheBufferWhenNoFurtherPacketFits) {
  const Bytes data = Pattern(10 * MaxData, 3);
  ServeSmall([&](ProgramRig& rig) {
    C64Link link = rig.Link();
    Command(link, peer::CmdGetFile, "f.prg");
    ExpectStatus(link, peer::StatusOk);
    // 765 bytes leave room for less than a full packet: the buffer is written.
    SendPackets(link, data, 1, 3);
    EXPECT_EQ(StagingSize(Root(), {}), 3 * MaxData);
    // The buffer fills again at packets 6 and 9, and the tenth is written after StatusEnd.
    SendPackets(link, data, 4, 10);
    ASSERT_TRUE(link.SendStatus(peer::StatusEnd));
    // The second wait begins when the save is complete, so the file can be compared.
    rig.WaitForAttentionWait(2);
  });
  EXPECT_EQ(Content("f.prg"), data);
  EXPECT_EQ(Names(), (std::vector<std::string>{"f.prg"}));
  EXPECT_EQ(Overwritten(), 0u);
}

}  // namespace
}  // namespace dskhub::services
