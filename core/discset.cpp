// Disc sets: opening one image or the images of an M3U list, the M3U reader, and disc changes of
// the running set.
#include "core/discset.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "cdrom/scsicd.h"
#include "core/core.h"
#include "core/memfile.h"
#include "core/system.h"
#include "disc/cdif.h"

namespace {

// A parse reads at most this many list files in all, so that lists naming the same lists many
// times over cannot keep it busy for long.
constexpr uint32_t DISCLIST_MAX_LISTS = 256;
constexpr uint8_t UTF8_BOM[3] = {0xEF, 0xBB, 0xBF};

// The lists being read, innermost first: a list met again while it is being read is a cycle.
struct ListChain {
  dev_t device;
  ino_t inode;
  const ListChain *outer;
};

bool ends_with_m3u(const std::string &name) {
  return name.size() > 3 && strcasecmp(name.c_str() + name.size() - 4, ".m3u") == 0;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The directory part of a path, before its last '/' or '\\'; "." without one, "" when the
// separator is the path's first character (the root).
std::string directory_of(const std::string &path) {
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return ".";
  return path.substr(0, sep);
}

bool parse_list(PlaylistPaths *list, const std::string &path, uint32_t depth,
                const ListChain *outer, uint32_t *lists_read);

// One line of a list, its line ending removed.
bool parse_line(PlaylistPaths *list, const std::string &path, const std::string &directory,
                std::string line, uint32_t depth, const ListChain *chain, uint32_t *lists_read) {
  while (!line.empty() && is_space(line.back())) line.pop_back();
  size_t start = 0;
  while (start < line.size() && is_space(line[start])) start++;
  line.erase(0, start);
  if (line.empty() || line[0] == '#') return true;

  std::string entry;
  if (line[0] == '/' || (line.size() > 2 && line[1] == ':'))
    entry = line;
  else
    entry = directory + "/" + line;
  if (entry.size() > DISCLIST_MAX_PATH_CHARS) return false;  // would be cut: a different file

  if (!ends_with_m3u(entry)) {
    if (list->count < DISCSET_MAX_DISCS) list->paths[list->count++] = entry;
    return true;
  }
  if (entry == path) return false;
  return parse_list(list, entry, depth + 1, chain, lists_read);
}

bool parse_list(PlaylistPaths *list, const std::string &path, uint32_t depth,
                const ListChain *outer, uint32_t *lists_read) {
  if (depth >= DISCLIST_MAX_DEPTH || path.empty()) return false;
  if (++*lists_read > DISCLIST_MAX_LISTS) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  for (const ListChain *c = outer; c; c = c->outer)
    if (c->device == st.st_dev && c->inode == st.st_ino) return false;
  const ListChain chain{st.st_dev, st.st_ino, outer};

  MemFile *file = memfile_load(path.c_str());
  if (!file) return false;
  const char *text = reinterpret_cast<const char *>(file->data);
  size_t size = size_t(file->size);
  size_t pos = 0;
  if (size >= sizeof UTF8_BOM && std::memcmp(text, UTF8_BOM, sizeof UTF8_BOM) == 0)
    pos = sizeof UTF8_BOM;
  const std::string directory = directory_of(path);
  bool ok = true;
  while (ok && pos < size) {
    const char *nl = static_cast<const char *>(std::memchr(text + pos, '\n', size - pos));
    size_t end = nl ? size_t(nl - text) : size;
    size_t length = end - pos;
    if (length && text[end - 1] == '\r') length--;
    // A longer line, or one holding a NUL, would be cut into a name the list does not hold.
    if (length > DISCLIST_MAX_PATH_CHARS || std::memchr(text + pos, '\0', length)) {
      ok = false;
      break;
    }
    ok = parse_line(list, path, directory, std::string(text + pos, length), depth, &chain,
                    lists_read);
    pos = end + 1;
  }
  memfile_free(file);
  return ok;
}

}  // namespace

bool disclist_parse_m3u(PlaylistPaths *list, const char *path, uint32_t depth) {
  if (!list || !path) return false;
  uint32_t lists_read = 0;
  return parse_list(list, path, depth, nullptr, &lists_read);
}

void disclist_close(DiscSet *set) {
  if (!set) return;
  for (uint32_t i = 0; i < set->count && i < DISCSET_MAX_DISCS; i++) {
    cdif_close(set->discs[i]);
    set->discs[i] = nullptr;
  }
  set->count = 0;
}

bool disclist_open(const char *path, DiscSet *set) {
  if (!path || !set) return false;
  *set = DiscSet{};
  const std::string name = path;
  if (name.size() <= 4 || !ends_with_m3u(name)) {
    CdDisc *disc = cdif_open(path);
    if (!disc) return false;
    set->discs[0] = disc;
    set->count = 1;
    return true;
  }
  PlaylistPaths list{};
  if (!disclist_parse_m3u(&list, path, 0) || list.count == 0) return false;
  for (uint32_t i = 0; i < list.count; i++) {
    CdDisc *disc = cdif_open(list.paths[i].c_str());
    if (!disc) {
      disclist_close(set);
      return false;
    }
    set->discs[set->count++] = disc;
  }
  return true;
}

bool disclist_swap(const char *path) {
  if (!path || !*path || !running_disc_set) return false;
  DiscSet fresh{};
  if (!disclist_open(path, &fresh)) return false;
  scsicd_set_disc(true, nullptr, false);
  disclist_close(running_disc_set);
  *running_disc_set = fresh;
  CD_TrayOpen = false;
  CD_SelectedDisc = fresh.count > 0 ? 0 : -1;
  scsicd_set_disc(false, fresh.count > 0 ? fresh.discs[0] : nullptr, false);
  return fresh.count > 0;
}

bool disclist_select(uint32_t index) {
  if (!running_disc_set || index >= running_disc_set->count || index >= DISCSET_MAX_DISCS)
    return false;
  scsicd_set_disc(true, nullptr, false);
  CD_TrayOpen = false;
  CD_SelectedDisc = int32_t(index);
  scsicd_set_disc(false, running_disc_set->discs[index], false);
  return true;
}
