// dskhub_sim_bench: the whole stack (program, simulated cable, C64 client) on the simulated
// clock, measured in CPU time and memory. One figure per run, each in its own process so its
// peak memory is its own:
//   dskhub_sim_bench throughput SIZE   a load and a save of SIZE: file data per CPU second
//   dskhub_sim_bench load SIZE         a load of SIZE: peak resident memory
//   dskhub_sim_bench save SIZE         a save of SIZE: peak resident memory
//   dskhub_sim_bench listing COUNT     both listings of COUNT entries: the program's CPU
//                                      (the median of three runs)
//   dskhub_sim_bench lookup COUNT      the virtual DOS alone: an open in a folder of COUNT
//                                      entries as a share of that folder's listing
//   dskhub_sim_bench image COUNT       the virtual DOS alone: a listing inside a D81 of COUNT
//                                      entries against a host folder of as many, and the
//                                      reads of the image file per entering (needs cc1541)
// SIZE is a byte count ("1G", "64M"). Data is made and checked as it streams, never held.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/sim_stack.h"
#include "host/native_files.h"
#include "pc/dos/dos_codes.h"
#include "pc/dos/images/cbm_image.h"
#include "pc/dos/virtual_dos.h"
#include "pc/memory.h"
#include "pc/registers.h"

namespace dskhub::bench {
namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr double MinMibPerCpuSecond = 4;
constexpr uint64_t MaxPeakRss = 16 * MiB;
constexpr double MaxListingCpuSeconds = 0.1;
constexpr double MaxLookupShare = 0.01;
constexpr double MaxImageListingRatio = 1.0;  // no dearer than a host folder of as many entries
constexpr double MaxImageReadsPerEntering = 1.0;
constexpr const char* LoadName = "load.bin";
constexpr const char* SaveName = "save.bin";

struct Failure {
  std::string what;
};

void Require(const peer::Result<>& result, std::string_view step) {
  if (!result) throw Failure{std::string(step) + ": " + result.error().Describe()};
}

// Loads LoadName and checks every byte against the pattern as it comes.
void LoadChecked(peer::C64Client& client, uint64_t size) {
  uint64_t received = 0;
  bool intact = true;
  Require(client.LoadTo(LoadName,
                        [&](std::span<const uint8_t> bytes) {
                          intact = intact && CheckPattern(received, bytes) == bytes.size();
                          received += bytes.size();
                          return true;
                        }),
          "load");
  if (!intact || received != size) throw Failure{"the loaded data differs from the file"};
}

// Saves SaveName with `size` bytes of the pattern, made as the client asks for them.
void SavePattern(peer::C64Client& client, uint64_t size) {
  uint64_t sent = 0;
  Require(client.SaveFrom(SaveName,
                          [&](std::span<uint8_t> buffer) -> std::optional<size_t> {
                            const size_t n =
                                static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - sent));
                            FillPattern(sent, buffer.first(n));
                            sent += n;
                            return n;
                          }),
          "save");
}

void CheckSaved(const TempFolder& root, uint64_t size) {
  if (!FileHoldsPattern(root.path() / SaveName, size)) {
    throw Failure{"the saved file differs from the data sent"};
  }
}

void Throughput(uint64_t size) {
  TempFolder root{"bench"};
  WritePatternFile(root.path() / LoadName, size);
  SimStack stack(root.path());
  double cpu = 0;
  stack.Run([&](peer::C64Client& client, ProgramCpu&) {
    const double start = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    LoadChecked(client, size);
    SavePattern(client, size);
    cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start;
  });
  CheckSaved(root, size);
  const double rate = static_cast<double>(2 * size) / MiB / cpu;
  PrintRow("sim: file data per CPU second (" + ByteCount(size) + " load + save)",
           Fixed(rate, 1, "MiB/s"), ">= 4 MiB/s", rate >= MinMibPerCpuSecond);
}

void PeakMemory(bool load, uint64_t size) {
  TempFolder root{"bench"};
  if (load) WritePatternFile(root.path() / LoadName, size);
  SimStack stack(root.path());
  stack.Run([&](peer::C64Client& client, ProgramCpu&) {
    if (load) {
      LoadChecked(client, size);
    } else {
      SavePattern(client, size);
    }
  });
  if (!load) CheckSaved(root, size);
  const uint64_t peak = PeakRssBytes();
  PrintRow("sim: peak RSS, " + ByteCount(size) + (load ? " load" : " save"),
           Fixed(static_cast<double>(peak) / MiB, 1, "MiB"), "<= 16 MiB", peak <= MaxPeakRss);
}

// COUNT files with long names whose aliases share their first letters in groups of 1000,
// as a folder of a game collection does.
void MakeEntries(const TempFolder& root, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "game %05zu.prg", i);
    std::FILE* file = std::fopen((root.path() / name).c_str(), "wb");
    if (!file) throw Failure{std::string("cannot create ") + name};
    std::fputc(static_cast<int>(i & 0xFF), file);
    std::fclose(file);
  }
}

// The median of ListingRuns runs, each a new server (its catalog naming the folder afresh),
// so that one run slowed by the rest of the machine does not make the figure.
constexpr int ListingRuns = 3;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Listing(size_t count) {
  TempFolder root{"bench"};
  MakeEntries(root, count);
  std::vector<double> diskCpu;
  std::vector<double> pcCpu;
  for (int run = 0; run < ListingRuns; ++run) {
    SimStack stack(root.path());
    stack.Run([&](peer::C64Client& client, ProgramCpu& programCpu) {
      programCpu.Start();
      auto image = client.DiskDirectory();
      diskCpu.push_back(programCpu.Seconds());
      if (!image) throw Failure{"disk-style listing: " + image.error().Describe()};
      programCpu.Start();
      auto records = client.PcDirectory();
      pcCpu.push_back(programCpu.Seconds());
      if (!records) throw Failure{"PC listing: " + records.error().Describe()};
      if (records.value().size() < count) throw Failure{"the PC listing lacks entries"};
    });
  }
  const std::string entries = std::to_string(count) + " entries";
  const double disk = Median(diskCpu);
  const double pc = Median(pcCpu);
  PrintRow("sim: program CPU, disk-style listing of " + entries, Fixed(disk * 1000, 1, "ms"),
           "< 100 ms", disk < MaxListingCpuSeconds);
  PrintRow("sim: program CPU, PC listing of " + entries, Fixed(pc * 1000, 1, "ms"), "< 100 ms",
           pc < MaxListingCpuSeconds);
}

// The virtual DOS on its own, as the program calls it, over a folder made as for the listings.
class DosCalls {
 public:
  explicit DosCalls(const std::filesystem::path& root)
      : dos_(host::NativeFiles(), {pc::dos::DriveMapping{'C', root, false, ""}}) {}

  // The whole listing: 714Eh `pattern`, 714Fh to the end, 71A1h. Returns the entries found.
  size_t List(const std::string& pattern = "*.*") {
    memory_.WriteCString(Name, pattern);
    pc::Registers r;
    r.ax = pc::dos::fn::LfnFindFirst;
    r.set_cl(pc::dos::attr::Directory | pc::dos::attr::Hidden | pc::dos::attr::System);
    r.si = 1;  // DOS date and time, as the program asks
    r.ds = Name.segment;
    r.dx = Name.offset;
    r.es = Record.segment;
    r.di = Record.offset;
    if (!Call(r)) throw Failure{"find first failed"};
    const uint16_t handle = r.ax;
    size_t found = 1;
    for (;;) {
      r.ax = pc::dos::fn::LfnFindNext;
      r.bx = handle;
      if (!Call(r)) break;
      ++found;
    }
    r.ax = pc::dos::fn::LfnFindClose;
    r.bx = handle;
    Call(r);
    return found;
  }

  // A lookup as a load makes it: 716Ch opening `name` for reading, then 3Eh.
  void Open(const std::string& name) {
    memory_.WriteCString(Name, name);
    pc::Registers r;
    r.ax = pc::dos::fn::LfnOpenCreate;
    r.bx = 0x0024;  // read, no access date, others denied writing
    r.dx = 0x0001;  // open an existing file
    r.ds = Name.segment;
    r.si = Name.offset;
    if (!Call(r)) throw Failure{"cannot open " + name};
    r.bx = r.ax;
    r.ax = 0x3E00;
    Call(r);
  }

  // How many times an image file was read.
  size_t ImageReads() const { return dos_.ImageReads(); }

 private:
  static constexpr pc::FarPtr Name{0x2000, 0x0000};
  static constexpr pc::FarPtr Record{0x2000, 0x0400};

  bool Call(pc::Registers& r) { return dos_.Int21(r, memory_) && !r.cf; }

  pc::dos::VirtualDos dos_;
  pc::Memory memory_;
};

// One lookup in a folder of COUNT entries against one listing of it, both in the thread's CPU
// time: LookupRuns runs, each one listing against the mean of LookupsPerRun opens of names
// spread over the folder. The folder is listed twice and opened once first, so that its time
// stamps have settled and the catalog holds it, as for a folder that was not just written.
constexpr int LookupRuns = 5;
constexpr size_t LookupsPerRun = 1000;

void Lookup(size_t count) {
  TempFolder root;
  MakeEntries(root, count);
  DosCalls dos(root.path());
  const auto nameOf = [](size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "game %05zu.prg", i);
    return std::string(name);
  };
  for (int warm = 0; warm < 2; ++warm) dos.List();
  dos.Open(nameOf(0));
  std::vector<double> shares, lookups, listings;
  for (int run = 0; run < LookupRuns; ++run) {
    double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    if (dos.List() < count) throw Failure{"the listing lacks entries"};
    const double listing = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (size_t i = 0; i < LookupsPerRun; ++i) dos.Open(nameOf(i * count / LookupsPerRun));
    const double lookup = (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start) / LookupsPerRun;
    shares.push_back(lookup / listing);
    lookups.push_back(lookup);
    listings.push_back(listing);
  }
  std::sort(shares.begin(), shares.end());
  const double share = Median(shares);
  PrintRow("dos: lookup in a " + std::to_string(count) + "-entry folder, share of its listing",
           Fixed(share * 100, 4, "%") + " (median of " + std::to_string(LookupRuns) + ", " +
               Fixed(shares.front() * 100, 4) + "-" + Fixed(shares.back() * 100, 4) + "; open " +
               Fixed(Median(lookups) * 1e6, 1, "us") + ", listing " +
               Fixed(Median(listings) * 1000, 1, "ms") + ")",
           "<= 1%", share <= MaxLookupShare);
}

// An empty D81 made by cc1541, then filled with COUNT one-block files by the image writer.
void MakeFullD81(const std::filesystem::path& file, size_t count) {
  const std::string path = file.string();
  std::vector<char*> argv = {const_cast<char*>("cc1541"), const_cast<char*>("-q"),
                             const_cast<char*>(path.c_str()), nullptr};
  // Its own words go nowhere: the table is the benchmark's output.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = 0;
  const int spawned = posix_spawnp(&pid, "cc1541", &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw Failure{"cc1541 could not make an empty D81 (is it installed?)"};
  }
  std::ifstream in(file, std::ios::binary);
  auto image = pc::dos::images::Image::Parse(
      pc::dos::images::Format::D81,
      std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  if (!image) throw Failure{"cc1541's D81 does not read as one"};
  for (size_t i = 0; i < count; ++i) {
    char name[32];  // "GAME 00000": 10 characters of the 16 a CBM name may have
    std::snprintf(name, sizeof name, "GAME %05zu", i % 100000);
    const uint8_t data = static_cast<uint8_t>(i);
    if (!image->Save(name, {&data, 1})) throw Failure{"the D81 takes no more entries"};
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image->bytes().data()),
            static_cast<std::streamsize>(image->bytes().size()));
}

// A listing inside a D81 of COUNT entries against a listing of a host folder of as many, both
// in the thread's CPU time, medians of ImageRuns alternating runs after two of each to warm;
// and how many times the image file was read over all the listings that entered it.
constexpr int ImageRuns = 5;

void ImageListing(size_t count) {
  TempFolder images;
  MakeFullD81(images.path() / "full.d81", count);
  TempFolder host;
  MakeEntries(host, count);
  DosCalls inImage(images.path());
  DosCalls inHost(host.path());
  const std::string inside = "full.d81\\*.*";
  int enterings = 0;
  for (int warm = 0; warm < 2; ++warm, ++enterings) {
    if (inImage.List(inside) < count || inHost.List() < count)
      throw Failure{"a listing lacks entries"};
  }
  std::vector<double> imageCpu, hostCpu;
  for (int run = 0; run < ImageRuns; ++run, ++enterings) {
    double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    inImage.List(inside);
    imageCpu.push_back(CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start);
    start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    inHost.List();
    hostCpu.push_back(CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start);
  }
  const double image = Median(imageCpu), folder = Median(hostCpu);
  const double ratio = image / folder;
  PrintRow("dos: listing inside a D81 of " + std::to_string(count) +
               " entries, CPU against a host folder of as many",
           Fixed(ratio, 2) + " (" + Fixed(image * 1e6, 0, "us") + " against " +
               Fixed(folder * 1e6, 0, "us") + ", medians of " + std::to_string(ImageRuns) + ")",
           "<= 1.0", ratio <= MaxImageListingRatio);
  const double reads = static_cast<double>(inImage.ImageReads()) / enterings;
  PrintRow("dos: reads of the image file per entering (" + std::to_string(enterings) + " listings)",
           Fixed(reads, 2), "<= 1", reads <= MaxImageReadsPerEntering);
}

int Usage() {
  std::cerr << "usage: dskhub_sim_bench throughput SIZE | load SIZE | save SIZE | listing COUNT"
               " | lookup COUNT | image COUNT\n";
  return 2;
}

int Main(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  const std::string& mode = args[0];
  const uint64_t amount = ParseByteCount(args[1]);
  if (amount == 0) return Usage();
  try {
    if (mode == "throughput") {
      Throughput(amount);
    } else if (mode == "load" || mode == "save") {
      PeakMemory(mode == "load", amount);
    } else if (mode == "listing") {
      Listing(static_cast<size_t>(amount));
    } else if (mode == "lookup") {
      Lookup(static_cast<size_t>(amount));
    } else if (mode == "image") {
      ImageListing(static_cast<size_t>(amount));
    } else {
      return Usage();
    }
  } catch (const Failure& failure) {
    PrintFailure("sim: " + mode + " " + args[1], "-", failure.what);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace dskhub::bench

int main(int argc, char** argv) {
  return dskhub::bench::Main(std::vector<std::string>(argv + 1, argv + argc));
}
