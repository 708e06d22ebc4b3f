// The game table: known PC-FX discs by their tables of contents, with the flags each game needs.
#include "core/gametable.h"

#include "core/discset.h"
#include "disc/cdif.h"

namespace {

constexpr uint8_t TRACK_AUDIO = 0;
constexpr uint8_t TRACK_DATA = 1;
// The matcher recognises the end of a list by this track number alone; the end item's type is not
// compared.
constexpr int8_t END_TRACK = -1;
constexpr uint8_t END_TYPE = 0xFF;
constexpr uint8_t CONTROL_DATA = 0x04;  // the TOC control bit of a data track

// These helpers keep the lists readable and zero the reserved bytes. They are constexpr, so the
// lists are built at compile time.
constexpr GameTrackItem audio(int8_t track, int32_t lba) { return {track, TRACK_AUDIO, {0, 0}, lba}; }
constexpr GameTrackItem data(int8_t track, int32_t lba) { return {track, TRACK_DATA, {0, 0}, lba}; }
constexpr GameTrackItem lead_out(int32_t lba) { return {END_TRACK, END_TYPE, {0, 0}, lba}; }

// The track lists of the discs whose tables of contents are known here.
constexpr GameTrackItem MIRACULUM_DISC[] = {audio(1, 0), data(2, 4395), lead_out(315726)};
// A disc matches this list when track 1 is audio at 0, track 2 is data at 3270, the last track is
// 2 and the lead-out is at 3859.
constexpr GameTrackItem SAME_GAME_FX_DISC[] = {audio(1, 0), data(2, 3270), lead_out(3859)};
// Three lists here have audio at 0 and data at 4395 as their first two tracks. This one is told
// from the first by its third track, which that list lacks, and from the Nnyuu disc by that
// track's type and start.
constexpr GameTrackItem ANGELIQUE_SPECIAL_2_DISC[] = {audio(1, 0), data(2, 4395), data(3, 4737),
                                                      lead_out(313941)};
constexpr GameTrackItem NNYUU_DISC_1[] = {
    audio(1, 0),      data(2, 4395),    audio(3, 13517),  audio(4, 25819),
    audio(5, 32862),  audio(6, 42340),  audio(7, 51288),  audio(8, 63538),
    audio(9, 72521),  audio(10, 83392), lead_out(91836)};
// The shortest list: one data track from sector 0, so the end item already comes at index 1.
constexpr GameTrackItem NNYUU_DISC_2[] = {data(1, 0), lead_out(9495)};

}  // namespace

// Entries without a list stand for discs whose tables of contents are not known here; they never
// match, and only their titles and flags are kept.
const GameTableEntry GAME_TABLE[GAME_TABLE_ENTRIES] = {
    {"Aa! Megami Sama", nullptr, 0, 2, {nullptr, nullptr}},
    {"Akazukin Cha Cha", nullptr, 0, 1, {nullptr, nullptr}},
    {"All Japan Female Pro Wrestle - Queen of Queens", nullptr, 0, 2, {nullptr, nullptr}},
    {"Angelique Special", nullptr, 0, 1, {nullptr, nullptr}},
    {"Angelique Special 2", nullptr, 0, 1, {ANGELIQUE_SPECIAL_2_DISC, nullptr}},
    {"Angelique Tenkuu No Requim", nullptr, 0, 1, {nullptr, nullptr}},
    {"Anime Freak FX Volume 1", nullptr, 0, 1, {nullptr, nullptr}},
    {"Anime Freak FX Volume 2", nullptr, 0, 1, {nullptr, nullptr}},
    {"Anime Freak FX Volume 2 (Sample)", nullptr, 0, 1, {nullptr, nullptr}},
    {"Anime Freak FX Volume 3", nullptr, 0, 1, {nullptr, nullptr}},
    {"Anime Freak FX Volume 4", nullptr, 0, 1, {nullptr, nullptr}},
    {"Anime Freak FX Volume 5", nullptr, 0, 2, {nullptr, nullptr}},
    {"Anime Freak FX Volume 6", nullptr, 0, 2, {nullptr, nullptr}},
    {"Aruberea's Maiden", nullptr, 0, 1, {nullptr, nullptr}},
    {"Battle Heat", nullptr, 0, 1, {nullptr, nullptr}},
    {"Blue Breaker", nullptr, 0, 1, {nullptr, nullptr}},
    {"Blue Chicago Blues", nullptr, 0, 2, {nullptr, nullptr}},
    {"Boundary Gate - Daughter of Kingdom", nullptr, 0, 1, {nullptr, nullptr}},
    {"Can Can Bunny Extra DX", nullptr, 0, 1, {nullptr, nullptr}},
    {"Chip Chan Kick", nullptr, 1, 1, {nullptr, nullptr}},
    {"Comic Road", nullptr, 0, 1, {nullptr, nullptr}},
    {"Cutey Honey FX", nullptr, 0, 1, {nullptr, nullptr}},
    {"Deep Blue Fleet", nullptr, 0, 1, {nullptr, nullptr}},
    {"Der Langrisser FX", nullptr, 0, 1, {nullptr, nullptr}},
    {"Doukyusei II", nullptr, 0, 1, {nullptr, nullptr}},
    {"Dragon Knight IV", nullptr, 0, 1, {nullptr, nullptr}},
    {"Farland Story FX", nullptr, 0, 1, {nullptr, nullptr}},
    {"Fire Woman Matoi-gumi", nullptr, 0, 1, {nullptr, nullptr}},
    {"First Kiss Monogatari", nullptr, 0, 1, {nullptr, nullptr}},
    {"Fushigi No Kuni No Angelique", nullptr, 0, 1, {nullptr, nullptr}},
    {"Ginga Ojousama Densetsu Yuna FX", nullptr, 0, 1, {nullptr, nullptr}},
    {"Ginga Ojousama Densetsu Yuna FX Special Edition", nullptr, 0, 1, {nullptr, nullptr}},
    {"Graduation REAL", nullptr, 0, 1, {nullptr, nullptr}},
    {"Kishin Douji Zenki FX", nullptr, 1, 1, {nullptr, nullptr}},
    {"Kokuu Hyouryuu Nirgends", nullptr, 0, 1, {nullptr, nullptr}},
    {"Last Imperial Prince", nullptr, 0, 2, {nullptr, nullptr}},
    {"Lunatic Dawn", nullptr, 0, 1, {nullptr, nullptr}},
    {"Mahjong Goku Tenjiku", nullptr, 0, 1, {nullptr, nullptr}},
    {"Makeruna! Makendou Z", nullptr, 0, 1, {nullptr, nullptr}},
    {"Megami Paradise II", nullptr, 0, 1, {nullptr, nullptr}},
    {"Minimum Nanonic", nullptr, 0, 1, {nullptr, nullptr}},
    {"Miraculum: The Last Revelation", nullptr, 0, 1, {MIRACULUM_DISC, nullptr}},
    {"Nnyuu", nullptr, 2, 2, {NNYUU_DISC_1, NNYUU_DISC_2}},
    {"Ojousama Sousamou", nullptr, 0, 1, {nullptr, nullptr}},
    {"Pachio-kun FX", nullptr, 0, 1, {nullptr, nullptr}},
    {"PCE Fan Special CD-Rom Vol. 2", nullptr, 0, 1, {nullptr, nullptr}},
    {"PCE Fan Special CD-Rom Vol. 3", nullptr, 0, 1, {nullptr, nullptr}},
    {"Pia Carrot He Youkoso", nullptr, 0, 1, {nullptr, nullptr}},
    {"Power Dolls FX", nullptr, 0, 1, {nullptr, nullptr}},
    {"Return to Zork", nullptr, 0, 1, {nullptr, nullptr}},
    {"Ruruli Ra Rura", nullptr, 0, 1, {nullptr, nullptr}},
    {"Same Game FX", nullptr, 2, 1, {SAME_GAME_FX_DISC, nullptr}},
    {"Shanghai: The Great Wall", nullptr, 0, 1, {nullptr, nullptr}},
    {"Neo Generation II FX", nullptr, 0, 1, {nullptr, nullptr}},
    {"Sparkling Feather", nullptr, 1, 1, {nullptr, nullptr}},
    {"Super PCE Fan Deluxe Special CD-Rom Vol. 1", nullptr, 0, 1, {nullptr, nullptr}},
    {"Super PCE Fan Deluxe Special CD-Rom Vol. 2", nullptr, 0, 1, {nullptr, nullptr}},
    {"Super Power League FX", nullptr, 0, 1, {nullptr, nullptr}},
    {"Super Real Mahjong P V FX", nullptr, 0, 1, {nullptr, nullptr}},
    {"Team Innocent", nullptr, 0, 1, {nullptr, nullptr}},
    {"Tekipaki Working Love", nullptr, 0, 1, {nullptr, nullptr}},
    {"Tenchi Muyo FX", nullptr, 0, 2, {nullptr, nullptr}},
    {"Tengai Makyou Karakuri Kakutouden", nullptr, 0, 1, {nullptr, nullptr}},
    {"Tokimeki Card Paradise", nullptr, 0, 1, {nullptr, nullptr}},
    {"Tonari no Princess Rolfee", nullptr, 0, 1, {nullptr, nullptr}},
    {"Tyoushin Heiki Zeroigar", nullptr, 0, 1, {nullptr, nullptr}},
    {"Voice Paradise", nullptr, 0, 2, {nullptr, nullptr}},
    {"Wakusei-koukitai Little Cats", nullptr, 0, 1, {nullptr, nullptr}},
    {"Zoku Hakutoi Monogatari", nullptr, 0, 2, {nullptr, nullptr}},
};

// Walks the list from its first item; the walk stops at the first item that disagrees.
static bool gametable_list_matches(const GameTrackItem *list, const CdToc &toc) {
  // Most table entries carry no list, and a null one must count as no match before the walk reads
  // its first item.
  if (!list) return false;
  // The limit fits the longest possible disc, 99 tracks and the end item. Shorter arrays rely on
  // their end item to stop the walk before it reads past them.
  for (int i = 0; i < GAME_TRACK_LIST_ITEMS; i++) {
    const GameTrackItem &item = list[i];
    // The last listed track must also be the disc's last, so a disc with further tracks does not
    // match on a shared beginning. The test for i > 0 comes first because an end item at index 0
    // has no predecessor to read. For the Miraculum list the end is at index 2: item 1 holds track
    // 2, which must equal last_track, and the lead-out must be 315726.
    if (item.track == END_TRACK)
      return i > 0 && list[i - 1].track == toc.last_track &&
             item.lba == toc.tracks[CD_LEADOUT_ENTRY].lba;
    // Checked before the number is used as an index into the table of contents, which is indexed
    // by track number and not by position in the list.
    if (item.track < 1 || item.track > 99) return false;
    const CdTocTrack &track = toc.tracks[item.track];
    // Only the one bit counts, so control values 0x04 and 0x06 both mean data, and 0x00 and 0x02
    // both mean audio.
    const bool is_data = (track.control & CONTROL_DATA) != 0;
    // Start sectors are compared exactly, with no tolerance: an image whose tracks are shifted by
    // even one sector is not recognised.
    if (track.lba != item.lba || (item.type == TRACK_DATA) != is_data) return false;
  }
  // A full hundred items without an end item is no valid list, so it matches nothing.
  return false;
}

// The result points into the constant table, not into the set, so it stays valid after the discs
// are closed.
const GameTableEntry *gametable_match(const DiscSet *set) {
  if (!set) return nullptr;
  // The second bound keeps the index inside the array even if count is larger than the set can
  // hold.
  for (uint32_t d = 0; d < set->count && d < DISCSET_MAX_DISCS; d++) {
    CdToc toc;
    // The order matters: the table of contents is uninitialised until the read succeeds, so
    // first_track is looked at last. A missing or unreadable disc is skipped and the later ones
    // are still tried.
    if (!set->discs[d] || !cdif_get_toc(set->discs[d], &toc) || toc.first_track != 1) continue;
    // A disc is tried against every list of an entry, whatever its place in the set. The second
    // Nnyuu disc alone, or placed first, therefore finds the same entry as the first. If two
    // entries matched one disc, the earlier in the table would win.
    for (const GameTableEntry &entry : GAME_TABLE)
      for (uint32_t l = 0; l < entry.disc_count && l < 2; l++)
        if (gametable_list_matches(entry.disc_lists[l], toc)) return &entry;
  }
  return nullptr;
}
