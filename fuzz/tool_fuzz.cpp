// vandrel-sim's front end in process with any argument list (the input's NUL-separated
// pieces), in a scratch folder holding a small image, inputs of several kinds and sizes, and
// paths that alias each other. Leading pieces "fd:N-" (N 0 to 2) close that descriptor for the
// run, "fd:1=img" and "fd:2=img" open it on the image, "fd:0<NAME" makes standard input a pipe
// carrying the folder's file NAME; they are restored after. Oracle: a
// refused run (status 2) changed no file; any run changed only files an argument names (the
// image, the outputs) or a descriptor was opened on, left no temporary behind and never
// changed the image's size; a run whose descriptor 1 or 2 is its own image is refused; the
// sanitizers and libFuzzer's limits do the rest.
#include <dirent.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/args.h"
#include "front/files.h"
#include "front/units.h"
#include "fuzz/quiet.h"
#include "nandtool/ubi.h"
#include "sim/warnings.h"
#include "simtool/options.h"
#include "simtool/tool.h"
#include "tests/support/scratch.h"

namespace {

constexpr std::size_t kMaxArgs = 16;
// Runs whose chip (or erase range) is larger than this are not run: right but slow.
constexpr std::uint64_t kMaxChipBytes = 4u << 20;
constexpr std::int64_t kMaxEraseBlocks = 4096;
// The image every run starts from: 8 blocks of 32 pages of 512 + 16 bytes.
constexpr const char* kChip[] = {"--chip-pagesize", "512", "--chip-oobsize", "16",
                                 "--chip-ppb",      "32",  "--chip-blocks",  "8"};
constexpr std::size_t kImageBytes = 8 * 32 * 528;

[[noreturn]] void finding(const std::string& what) {
  vf::finding("tool_fuzz", what);
}

std::string folder;  // the scratch folder, the working directory while a run goes
int home = -1;       // libFuzzer's own working directory, for its corpus and findings

void put(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

// The scratch folder as every run finds it.
void lay_out() {
  if (DIR* d = opendir(".")) {
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    for (const std::string& n : names) vt::remove_tree(n);
  }
  std::string image(kImageBytes, '\xFF');
  for (std::size_t i = 32 * 528; i < 2 * 32 * 528; ++i) image[i] = static_cast<char>(i * 7);
  put("img", image);
  put("empty", "");
  put("small", std::string(100, 's'));
  put("page", std::string(512, 'p'));
  put("big", std::string(20000, 'b'));
  put("old", "old output");
  put("short.img", "not a chip");
  // One block as stored, for a restore (write --raw) from a file or a pipe.
  put("block.raw", image.substr(32 * 528, 32 * 528));
  // A UBI image for the chip: three eraseblocks of a block each, headers a page and two in.
  std::string ubi(3 * 32 * 512, '\xFF');
  for (std::size_t b = 0; b < 3; ++b) {
    nandtool::EcHeader h;
    h.vid_hdr_offset = 512;
    h.data_offset = 1024;
    h.image_seq = 0x5EED;
    nandtool::ec_write(reinterpret_cast<std::uint8_t*>(ubi.data() + b * 32 * 512), h);
    ubi.replace(b * 32 * 512 + 1024, 600, 600, static_cast<char>('a' + b));
  }
  put("ubi", ubi);
  mkdir("dir", 0700);
  put("dir/inner", "inner");
  (void)!symlink("img", "link");
  (void)!symlink("old", "oldlink");
  (void)!symlink("nowhere", "dangling");
  (void)!symlink("dir", "dirlink");
  (void)!link("img", "hard");
}

struct State {
  std::uint64_t size;
  std::uint64_t hash;
  std::uint64_t ino;
  bool operator==(const State& o) const { return size == o.size && hash == o.hash; }
};

void walk(const std::string& rel, std::map<std::string, State>& out) {
  DIR* d = opendir(rel.empty() ? "." : rel.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (lstat(r.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(r, out);
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(r, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      out[r] = {bytes.size(), std::hash<std::string_view>{}(bytes), st.st_ino};
    } else if (S_ISLNK(st.st_mode)) {
      char target[256] = {};
      (void)!readlink(r.c_str(), target, sizeof target - 1);
      out[r] = {0, std::hash<std::string_view>{}(target), 0};
    }
  }
  closedir(d);
}

std::map<std::string, State> snapshot() {
  std::map<std::string, State> s;
  walk("", s);
  return s;
}

// Paths the fuzzer may use outside the folder: nothing else outside it is ever named.
bool allowed_path(const std::string& a) {
  static const std::set<std::string> outside{"/dev/null", "/dev/full", "/dev/zero", "/dev/stdout",
                                             "/proc/self/fd/1"};
  if (outside.count(a) != 0) return true;
  if (a.find('/') == std::string::npos) return true;
  // Inside the folder only: relative, no way up beyond it.
  if (a[0] == '/') return false;
  int depth = 0;
  std::size_t at = 0;
  while (at <= a.size()) {
    const std::size_t slash = std::min(a.find('/', at), a.size());
    const std::string part = a.substr(at, slash - at);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    at = slash + 1;
  }
  return true;
}

// The inode a path names now (following links), 0 for none.
std::uint64_t inode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A run too large to be worth its time.
bool too_slow(std::vector<std::string> args) {
  args.insert(args.begin(), "vandrel-sim");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  sim::SimOptions opt;
  std::string error;
  if (!sim::parse_options(static_cast<int>(argv.size()), argv.data(), opt, error)) return false;
  if (std::uint64_t{opt.chip.pages()} * opt.chip.page_bytes() > kMaxChipBytes) return true;
  if (opt.nand) {
    // The board tool's counts (blocks to erase or test, pages to read, --blocks) stand in
    // several places: any large number is taken for one.
    for (const std::string& a : opt.args) {
      std::int64_t v = 0;
      if (read_number(a.c_str(), 0, INT64_MAX, v) && v > kMaxEraseBlocks) return true;
    }
    return opt.random_flips > 64;
  }
  if (!opt.operation && opt.args.size() >= 2) {
    const std::int64_t count = parse_number(opt.args[1].c_str());
    if (count > kMaxEraseBlocks) return true;
  }
  return opt.random_flips > 64;
}

// The --image the simulator takes from the arguments, if any.
std::optional<std::string> image_option(std::vector<std::string> args) {
  args.insert(args.begin(), "vandrel-sim");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  sim::SimOptions opt;
  std::string error;
  if (!sim::parse_options(static_cast<int>(argv.size()), argv.data(), opt, error)) return {};
  return opt.image;
}

// The scratch folder goes when the process does, however it ends (a signal, an abort,
// libFuzzer's own _Exit, a kill): a helper process waits on a pipe whose only writer is this
// process, and removes the folder once the pipe closes. It ignores the signals that a Ctrl-C
// sends, so that it outlives the fuzzer it watches.
void remove_folder_at_death() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(ends[1]);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, SIG_IGN);
    // Its own grandchild, so that nobody needs to wait for it, in a session of its own, so
    // that a kill of the fuzzer's process group (fork mode's end) does not take it too.
    if (fork() != 0) _exit(0);
    (void)setsid();
    char byte;
    while (read(ends[0], &byte, 1) != 0) {
    }
    if (chdir("/") == 0) vt::remove_tree(folder);
    _exit(0);
  }
  close(ends[0]);
  (void)waitpid(pid, nullptr, 0);
  // ends[1] stays open, unwritten, for the life of the process (and no exec'd child's).
}

// A run with a power cut ends the process, as the board would: the tests run it as a child.
bool ends_the_process(std::vector<std::string> args, bool& text_only) {
  args.insert(args.begin(), "vandrel-sim");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  sim::SimOptions opt;
  std::string error;
  text_only = false;
  if (!sim::parse_options(static_cast<int>(argv.size()), argv.data(), opt, error)) return false;
  text_only = opt.help || opt.version;
  return opt.power_cut != 0;
}

// Descriptors 0 to 2 as the input's leading pieces set them for the run, and back after.
class Descriptors {
 public:
  // Takes the leading "fd:" pieces off `pieces`; false for one it does not know.
  bool take(std::vector<std::string>& pieces) {
    std::size_t n = 0;
    for (; n < pieces.size() && pieces[n].rfind("fd:", 0) == 0; ++n) {
      const std::string& p = pieces[n];
      if (p.size() < 5 || p[3] < '0' || p[3] > '2') return false;
      const int fd = p[3] - '0';
      if (p.substr(4) == "-") {
        how_[fd] = How::closed;
      } else if (fd == 0 && p[4] == '<' && p.find('/') == std::string::npos) {
        how_[fd] = How::pipe;
        piped_ = p.substr(5);
      } else if (p.substr(4) == "=img" && fd != 0) {
        how_[fd] = How::image;
      } else {
        return false;
      }
    }
    pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
  }
  bool on_image() const { return how_[1] == How::image || how_[2] == How::image; }
  void apply() {
    std::fflush(stdout);
    for (int fd = 0; fd < 3; ++fd) {
      if (how_[fd] == How::kept) continue;
      saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
      if (saved_[fd] < 0) std::abort();
      if (how_[fd] == How::closed) {
        close(fd);
        continue;
      }
      if (how_[fd] == How::pipe) {
        pipe_in();
        continue;
      }
      const int image = open("img", O_WRONLY | O_CLOEXEC);
      if (image < 0 || dup2(image, fd) < 0) std::abort();
      close(image);
    }
  }
  void restore() {
    std::fflush(stdout);
    for (int fd = 0; fd < 3; ++fd) {
      if (saved_[fd] < 0) continue;
      if (dup2(saved_[fd], fd) < 0) std::abort();
      close(saved_[fd]);
      saved_[fd] = -1;
    }
    // What stdin's buffer kept of a pipe is not the next run's.
    __fpurge(stdin);
    std::clearerr(stdin);
    std::clearerr(stdout);
  }
  ~Descriptors() { restore(); }

 private:
  enum class How { kept, closed, image, pipe };
  // Standard input a pipe holding the file (the pipe's buffer takes the folder's files whole),
  // its writing end closed: the run reads it to its end, as from `cat FILE |`.
  void pipe_in() {
    std::ifstream in(piped_, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
    (void)fcntl(ends[1], F_SETPIPE_SZ, 1 << 16);
    const std::size_t n = bytes.size() < (1u << 16) ? bytes.size() : 1u << 16;
    if (n > 0 && write(ends[1], bytes.data(), n) != static_cast<ssize_t>(n)) std::abort();
    close(ends[1]);
    if (dup2(ends[0], STDIN_FILENO) < 0) std::abort();
    close(ends[0]);
  }
  How how_[3] = {How::kept, How::kept, How::kept};
  int saved_[3] = {-1, -1, -1};
  std::string piped_;
};

// vandrel-nand's erase --scrub without --yes reads its range once the run has gone ahead (the
// simulator has made its image and outputs by then) and stops with status 2 when a block
// tests bad: a status 2 that may follow a run that went ahead.
bool stops_after_a_look(const std::vector<std::string>& args) {
  bool nand = false, scrub = false, yes = false;
  for (const std::string& a : args) {
    nand = nand || a == "--nand";
    scrub = scrub || (nand && a == "--scrub");
    yes = yes || (nand && a == "--yes");
  }
  return nand && scrub && !yes;
}

bool is_temporary(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return base.size() > 7 && base[0] == '.' && base[base.size() - 7] == '.';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/vandrel-tool-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  folder = dir;
  home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0) std::abort();
  std::atexit([] {
    if (chdir("/") == 0) vt::remove_tree(folder);
  });
  remove_folder_at_death();
  // A run that would grow a file past this fails its write (EFBIG), as on a full disk.
  const rlimit fsize{2u << 20, 2u << 20};
  setrlimit(RLIMIT_FSIZE, &fsize);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  if (std::freopen("/dev/null", "r", stdin) == nullptr) std::abort();
  vf::silence_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces;
  std::string piece;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\0') {
      if (pieces.size() >= kMaxArgs) return 0;
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(static_cast<char>(data[i]));
    }
  }
  Descriptors descriptors;
  if (!descriptors.take(pieces)) return 0;
  std::vector<std::string> args(std::begin(kChip), std::end(kChip));
  args.insert(args.end(), pieces.begin(), pieces.end());
  for (const std::string& a : args) {
    if (!allowed_path(a)) return 0;
  }
  bool text_only = false;
  if (too_slow(args) || ends_the_process(args, text_only)) return 0;

  // libFuzzer takes SIGXFSZ for itself after start-up: a write past the limit must fail, not
  // end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  if (chdir(folder.c_str()) != 0) std::abort();
  struct Back {
    ~Back() {
      if (fchdir(home) != 0) std::abort();
    }
  } back;
  lay_out();
  const auto before = snapshot();
  // What the arguments name, before the run: any of these may change.
  std::set<std::uint64_t> named_inodes;
  std::set<std::string> named;
  for (const std::string& a : args) {
    named.insert(a);
    if (const std::uint64_t ino = inode_of(a)) named_inodes.insert(ino);
    // And where a new file of that name would appear.
    front::FileId id;
    char why[front::kWhySize];
    const std::string prefix = folder + "/";
    if (front::file_id(a.c_str(), id, why, sizeof why) && !id.standard &&
        std::strncmp(id.path, prefix.c_str(), prefix.size()) == 0) {
      named.insert(id.path + prefix.size());
    }
  }

  // The run's image, when it is the one laid out: whatever the run does, it keeps its size.
  // As the simulator reads it: "--image img" after "--" or "--nand" is an argument, not the
  // image.
  const std::optional<std::string> image = image_option(args);
  const bool image_is_img = image && inode_of(*image) == inode_of("img");
  // A descriptor opened on the image is written like any named output.
  if (descriptors.on_image()) named_inodes.insert(inode_of("img"));

  std::vector<std::string> argv_text = args;
  argv_text.insert(argv_text.begin(), "vandrel-sim");
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The run's SoC is gone when it returns: what its devices refused is counted here.
  const std::uint64_t refused = sim::bad_accesses();
  descriptors.apply();
  const int status = vandrel_sim_main(static_cast<int>(argv_text.size()), argv.data());
  descriptors.restore();
  if (sim::bad_accesses() != refused) {
    finding(std::to_string(sim::bad_accesses() - refused) + " accesses no device takes");
  }

  // 4: the chip said each rule the run broke. The runs here tell the driver any geometry (the
  // defaults' 2048-byte pages on this small-page chip among them), which breaks rules by
  // construction: the strict chip shows it, the driver fuzzer judges the driver's own.
  if (status < 0 || status > 4) finding("exit status " + std::to_string(status));
  if (descriptors.on_image() && image_is_img && !text_only && status != 2) {
    finding("a run whose standard output or error is its image went ahead");
  }
  const auto after = snapshot();
  if (status == 2 && after != before && !stops_after_a_look(args)) {
    for (const auto& [name, s] : after) {
      const auto b = before.find(name);
      if (b == before.end() || !(b->second == s)) finding("a refused run changed " + name);
    }
    finding("a refused run removed a file");
  }
  for (const auto& [name, s] : after) {
    if (is_temporary(name)) finding("a temporary was left behind: " + name);
    const auto b = before.find(name);
    if (b != before.end() && b->second == s) continue;
    // Changed or new: it must be a file an argument named (by any of its names).
    const bool is_named =
        named.count(name) != 0 || (b != before.end() && named_inodes.count(b->second.ino) != 0);
    if (!is_named) finding("a run changed a file no argument names: " + name);
  }
  for (const auto& [name, s] : before) {
    if (after.count(name) == 0) finding("a run removed " + name);
  }
  const auto img = after.find("img");
  if (image_is_img && img != after.end() && img->second.size != kImageBytes) {
    finding("the image's size changed to " + std::to_string(img->second.size));
  }
  return 0;
}
