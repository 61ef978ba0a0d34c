// The documents' shown commands, run as a reader would run them: the README and every page of
// docs/ that its links reach. Every fenced block with a `$ vandrel-sim` or
// `$ build/host/vandrel-sim` line is run line by line in a fresh folder (`vandrel-sim` on the
// PATH, build/host/vandrel-sim beside it), and what each command prints (standard output and
// error, as a terminal shows them) must be what the page prints under it. Blocks with a board
// binary (`$ vandrel ...`, `$ vandrel-nand ...`) cannot run on a PC and are left out. The links
// between the pages must reach a page and a heading that exist.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

struct Step {
  std::string command;
  std::string expected;
};

struct Example {
  std::string page;
  int line;  // of the block's first line in its page
  std::vector<Step> steps;
};

bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

bool runs_on_a_pc(const std::string& command) {
  return starts_with(command, "vandrel-sim") || starts_with(command, "build/host/vandrel-sim");
}

bool runs_on_the_board(const std::string& command) {
  return starts_with(command, "vandrel ") || starts_with(command, "vandrel-nand");
}

std::vector<Example> examples(const std::string& page, const std::string& text) {
  std::vector<Example> out;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool inside = false;
  Example block{};
  while (std::getline(in, line)) {
    ++number;
    if (starts_with(line, "```")) {
      if (inside) {
        bool sim = false, board = false;
        for (const Step& s : block.steps) {
          sim = sim || runs_on_a_pc(s.command);
          board = board || runs_on_the_board(s.command);
        }
        if (sim && !board) out.push_back(block);
      }
      inside = !inside;
      block = Example{page, number + 1, {}};
      continue;
    }
    if (!inside) continue;
    if (starts_with(line, "$ ")) {
      block.steps.push_back({line.substr(2), ""});
    } else if (!block.steps.empty()) {
      block.steps.back().expected += line + "\n";
    }
  }
  return out;
}

std::string run_shell(const std::string& command) {
  std::string out;
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string{std::istreambuf_iterator<char>(in), {}};
}

// The folder part of a page's path inside the source tree ("" or "docs/").
std::string folder_of(const std::string& page) {
  const std::size_t slash = page.rfind('/');
  return slash == std::string::npos ? "" : page.substr(0, slash + 1);
}

struct Link {
  std::string page;    // the page it leads to, from the source tree's root ("" for its own)
  std::string anchor;  // without '#'
};

// Markdown links `](target)` outside fenced blocks that lead to another page or a heading.
std::vector<Link> links(const std::string& page, const std::string& text) {
  std::vector<Link> out;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (starts_with(line, "```")) inside = !inside;
    if (inside) continue;
    for (std::size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
      const std::size_t end = line.find(')', at);
      if (end == std::string::npos) break;
      const std::string target = line.substr(at + 2, end - at - 2);
      if (target.find("://") != std::string::npos) continue;
      const std::size_t hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const std::string anchor = hash == std::string::npos ? "" : target.substr(hash + 1);
      if (file.size() < 3 || file.compare(file.size() - 3, 3, ".md") != 0) {
        if (file.empty()) out.push_back({page, anchor});
        continue;
      }
      std::string resolved = folder_of(page) + file;
      for (std::size_t up; (up = resolved.find("docs/../")) != std::string::npos;)
        resolved.erase(up, 8);
      out.push_back({resolved, anchor});
    }
  }
  return out;
}

// The anchors a heading gets where the pages are read: lower case, spaces to hyphens, other
// punctuation but hyphens and underscores dropped.
std::set<std::string> anchors(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (starts_with(line, "```")) inside = !inside;
    if (inside || !starts_with(line, "#")) continue;
    const std::size_t title = line.find_first_not_of('#');
    if (title == std::string::npos || line[title] != ' ') continue;
    std::string slug;
    for (std::size_t i = title + 1; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (std::isalnum(c)) {
        slug += static_cast<char>(std::tolower(c));
      } else if (c == ' ' || c == '-') {
        slug += '-';
      } else if (c == '_') {
        slug += '_';
      }
    }
    out.insert(slug);
  }
  return out;
}

// The README and every page its links reach, by path from the source tree's root.
std::map<std::string, std::string> pages_reached() {
  std::map<std::string, std::string> pages;
  std::vector<std::string> todo{"README.md"};
  while (!todo.empty()) {
    const std::string page = todo.back();
    todo.pop_back();
    if (pages.count(page) != 0) continue;
    pages[page] = read_file(VANDREL_SOURCE_DIR "/" + page);
    for (const Link& l : links(page, pages[page])) todo.push_back(l.page);
  }
  return pages;
}

TEST(Readme, EveryPageOfDocsIsReachedAndEveryLinkLands) {
  const std::map<std::string, std::string> pages = pages_reached();
  std::map<std::string, std::set<std::string>> headings;
  for (const auto& [page, text] : pages) headings[page] = anchors(text);
  for (const auto& [page, text] : pages) {
    SCOPED_TRACE(page);
    EXPECT_FALSE(text.empty()) << "missing or empty";
    for (const Link& l : links(page, text)) {
      if (l.anchor.empty()) continue;
      EXPECT_EQ(headings[l.page].count(l.anchor), 1u)
          << l.page << "#" << l.anchor << ": no such heading";
    }
  }
  DIR* docs = opendir(VANDREL_SOURCE_DIR "/docs");
  ASSERT_NE(docs, nullptr);
  for (dirent* e; (e = readdir(docs)) != nullptr;) {
    const std::string name = e->d_name;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) {
      EXPECT_EQ(pages.count("docs/" + name), 1u) << "docs/" << name << " is reached from no link";
    }
  }
  closedir(docs);
}

TEST(Readme, ShownCommandsPrintWhatThePagesShow) {
  std::vector<Example> found;
  for (const auto& [page, text] : pages_reached()) {
    for (Example& e : examples(page, text)) found.push_back(std::move(e));
  }
  ASSERT_FALSE(found.empty()) << "no vandrel-sim examples found in the documents";

  const std::string binary = VANDREL_SIM_BINARY;
  const std::string bin_dir = binary.substr(0, binary.rfind('/'));
  for (const Example& e : found) {
    SCOPED_TRACE(e.page + ": block at line " + std::to_string(e.line));
    vt::Scratch scratch;
    ASSERT_EQ(mkdir(scratch.path("build").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(scratch.path("build/host").c_str(), 0700), 0);
    ASSERT_EQ(symlink(binary.c_str(), scratch.path("build/host/vandrel-sim").c_str()), 0);
    for (const Step& s : e.steps) {
      SCOPED_TRACE("$ " + s.command);
      const std::string got = run_shell("cd '" + scratch.dir() + "' && PATH='" + bin_dir +
                                        "':\"$PATH\" && " + s.command);
      EXPECT_EQ(got, s.expected);
    }
  }
}

}  // namespace
