// Save-state stream, sections and records: layout, lookup by name, and hostile input.
#include "core/state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An empty record passes n = 0, so the inserted range is empty and p is not read even if it is
// null.
void append(Bytes &b, const void *p, size_t n) {
  const uint8_t *s = static_cast<const uint8_t *>(p);
  b.insert(b.end(), s, s + n);
}
// Shifting puts the low byte first whatever the host's byte order: 0x11223344 is stored as 44 33
// 22 11.
void append_u32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The name field is zero-filled to 32 bytes, and a name of 32 or more fills it with no terminator.
// The length counts what follows the 36-byte header, and is taken as given so that tests can state
// a false one.
void append_section_header(Bytes &b, const std::string &name, uint32_t length) {
  uint8_t padded[32] = {};
  std::memcpy(padded, name.data(), std::min<size_t>(name.size(), 32));
  append(b, padded, 32);
  append_u32(b, length);
}
// The name length must fit one byte. A record takes 1 + name + 4 + data bytes, so "flag" with one
// data byte takes 10.
void append_record(Bytes &b, const std::string &name, const Bytes &data) {
  b.push_back(static_cast<uint8_t>(name.size()));
  append(b, name.data(), name.size());
  append_u32(b, static_cast<uint32_t>(data.size()));
  append(b, data.data(), data.size());
}
Bytes section(const std::string &name, const Bytes &records) {
  Bytes b;
  append_section_header(b, name, static_cast<uint32_t>(records.size()));
  append(b, records.data(), records.size());
  return b;
}

// A stream that reads bytes the test owns.
StateBuffer reader(Bytes &b) {
  // The stream borrows the vector's storage, so the vector must outlive it and keep its size, and
  // the stream must not go to state_buffer_free.
  StateBuffer s{};
  s.data = b.data();
  s.len = static_cast<uint32_t>(b.size());
  s.capacity = s.len;
  return s;
}

Bytes written(const StateBuffer &s) { return Bytes(s.data, s.data + s.len); }

// The members fill offsets 0-3, 4-9, 10 and 11-15. That makes 16 bytes with no padding, which is
// why the round-trip test may compare two of these with memcmp.
struct Chip {
  uint32_t counter;
  uint16_t regs[3];
  uint8_t flag;
  uint8_t mem[5];
};

TEST(StateStream, GrowsFromTheInitialCapacityAndKeepsEveryByte) {
  StateBuffer s{};
  s.initial_capacity = 100;
  uint8_t chunk[70];
  for (int i = 0; i < 70; i++) chunk[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(state_write_bytes(&s, chunk, 70));
  EXPECT_EQ(s.capacity, 100u);
  // 70 bytes fit in the first 100, but 140 do not, so the capacity doubles to 200. The check with
  // i % 70 then covers both the moved bytes and the new ones.
  ASSERT_TRUE(state_write_bytes(&s, chunk, 70));
  EXPECT_EQ(s.capacity, 200u);
  EXPECT_EQ(s.len, 140u);
  for (int i = 0; i < 140; i++) ASSERT_EQ(s.data[i], i % 70) << "byte " << i;
  state_buffer_free(&s);

  // With initial_capacity left at zero, 40000 bytes get a 65536-byte buffer, and the second write,
  // needing 80000, doubles it.
  StateBuffer d{};
  Bytes big(40000, 7);
  ASSERT_TRUE(state_write_bytes(&d, big.data(), 40000));
  EXPECT_EQ(d.capacity, 65536u);
  ASSERT_TRUE(state_write_bytes(&d, big.data(), 40000));
  EXPECT_EQ(d.capacity, 131072u);
  state_buffer_free(&d);
}

TEST(StateStream, ReadsOnlyWhatIsThereWithoutWrapping) {
  Bytes b = {1, 2, 3, 4, 5};
  StateBuffer s = reader(b);
  uint8_t out[8] = {};
  ASSERT_TRUE(state_read_bytes(&s, out, 3));
  EXPECT_EQ(s.pos, 3u);
  // Two bytes are left, so a request for three is refused whole and the position stays.
  EXPECT_FALSE(state_read_bytes(&s, out, 3));
  EXPECT_EQ(s.pos, 3u);
  // Added to position 3 in 32 bits, these sizes wrap to 2 and 1, both below the length of 5. A
  // check that compared the plain sum would let them through.
  EXPECT_FALSE(state_read_bytes(&s, out, 0xFFFFFFFFu));
  EXPECT_FALSE(state_read_bytes(&s, out, 0xFFFFFFFEu));
  EXPECT_EQ(s.pos, 3u);
  ASSERT_TRUE(state_read_bytes(&s, out, 2));
  EXPECT_EQ(out[1], 5);
}

TEST(StateSection, WritesTheSectionAndRecordLayout) {
  Chip c{0x11223344, {0xA1B2, 0xC3D4, 0xE5F6}, 1, {9, 8, 7, 6, 5}};
  StateVar inner[] = {{c.mem, 5, STATE_BYTES, "mem"}, STATE_END};
  // The rows with a null pointer or a zero size leave no record. The nested table has no record of
  // its own: its rows are written where it stands, so "mem" comes between "regs" and "flag".
  StateVar vars[] = {{&c.counter, 4, STATE_SCALAR, "counter"},
                     {nullptr, 4, STATE_SCALAR, "absent"},
                     {&c.flag, 0, STATE_SCALAR, "empty"},
                     {c.regs, 6, STATE_ARRAY16, "regs"},
                     {inner, STATE_NESTED, 0, nullptr},
                     {&c.flag, 1, STATE_BOOL_SCALAR, "flag"},
                     STATE_END};
  StateBuffer s{};
  ASSERT_TRUE(state_section_save_load(&s, 0, vars, "CHIP", false));

  Bytes records;
  append_record(records, "counter", {0x44, 0x33, 0x22, 0x11});
  append_record(records, "regs", {0xB2, 0xA1, 0xD4, 0xC3, 0xF6, 0xE5});
  append_record(records, "mem", {9, 8, 7, 6, 5});
  append_record(records, "flag", {1});
  EXPECT_EQ(written(s), section("CHIP", records));
  // A save leaves the position behind its section, so a load from the same stream has to set it
  // back to 0 first, as the later tests do.
  EXPECT_EQ(s.pos, s.len);
  state_buffer_free(&s);
}

TEST(StateSection, ASectionWithNoRecordsIsAFailedSave) {
  StateVar vars[] = {STATE_END};
  StateBuffer s{};
  EXPECT_FALSE(state_section_save_load(&s, 0, vars, "NONE", false));
  state_buffer_free(&s);
}

TEST(StateSection, FindsVariablesInNestedTablesDepthFirst) {
  uint32_t a = 0, b = 0, c = 0;
  StateVar deep[] = {{&b, 4, 0, "x"}, STATE_END};
  StateVar mid[] = {{deep, STATE_NESTED, 0, nullptr}, {&c, 4, 0, "y"}, STATE_END};
  // The first "x" has size 0 and is passed over. The search then goes down through mid into deep
  // and finds b before it reaches the last "x" here. The name on a nested row is not itself a
  // match.
  StateVar top[] = {{&a, 0, 0, "x"}, {mid, STATE_NESTED, 0, "nest"}, {&a, 4, 0, "x"}, STATE_END};
  EXPECT_EQ(state_find_var("x", top)->data, &b);
  EXPECT_EQ(state_find_var("y", top)->data, &c);
  EXPECT_EQ(state_find_var("nest", top), nullptr);
  EXPECT_EQ(state_find_var("z", top), nullptr);
}

TEST(StateSection, LoadsByNameSkippingUnknownAndWrongSizeRecords) {
  Bytes records;
  append_record(records, "unknown", {1, 2, 3});
  // The skip must use the stored size of 2, not the variable's 4, or "regs" would be read from the
  // wrong place.
  append_record(records, "counter", {1, 2});  // wrong size: the variable keeps its value
  append_record(records, "regs", {1, 0, 2, 0, 3, 0});
  append_record(records, "", {});
  append_record(records, "flag", {0x05});
  // Five bytes of another section make the search step over 36 + 5 = 41 bytes before it meets
  // "CHIP".
  Bytes file = section("OTHER", {0, 0, 0, 0, 0}) ;
  Bytes chip = section("CHIP", records);
  file.insert(file.end(), chip.begin(), chip.end());

  Chip c{77, {0, 0, 0}, 0, {}};
  StateVar vars[] = {{&c.counter, 4, STATE_SCALAR, "counter"},
                     {c.regs, 6, STATE_ARRAY16, "regs"},
                     {&c.flag, 1, STATE_BOOL_SCALAR, "flag"},
                     STATE_END};
  StateBuffer s = reader(file);
  s.pos = 0;
  // The second argument selects the direction: 0 saves, while non-zero values such as 9365 here
  // and 1 elsewhere load.
  ASSERT_TRUE(state_section_save_load(&s, 9365, vars, "CHIP", false));
  EXPECT_EQ(s.pos, 0u) << "every search starts at the same place";
  EXPECT_EQ(c.counter, 77u);
  EXPECT_EQ(c.regs[0], 1);
  EXPECT_EQ(c.regs[2], 3);
  EXPECT_EQ(c.flag, 1) << "a bool record holding 5 loads as 1";
}

TEST(StateSection, BoolArraysNormaliseEveryByte) {
  Bytes records;
  append_record(records, "bits", {0, 2, 0x80, 1});
  Bytes file = section("B", records);
  // The starting 9s show that each byte is written, including the one that loads as 0.
  uint8_t bits[4] = {9, 9, 9, 9};
  StateVar vars[] = {{bits, 4, STATE_BOOL, "bits"}, STATE_END};
  StateBuffer s = reader(file);
  ASSERT_TRUE(state_section_save_load(&s, 1, vars, "B", false));
  EXPECT_EQ(Bytes(bits, bits + 4), (Bytes{0, 1, 1, 1}));
}

TEST(StateSection, SectionsLoadInAnyOrderAndMissingOnesFollowTheOptionalFlag) {
  uint32_t a = 0, b = 0;
  StateVar va[] = {{&a, 4, 0, "v"}, STATE_END};
  StateVar vb[] = {{&b, 4, 0, "v"}, STATE_END};
  Bytes ra, rb;
  append_record(ra, "v", {1, 0, 0, 0});
  append_record(rb, "v", {2, 0, 0, 0});
  Bytes file = section("B", rb);
  Bytes sa = section("A", ra);
  file.insert(file.end(), sa.begin(), sa.end());
  StateBuffer s = reader(file);
  // "A" lies behind "B" in the file. Loading it first and "B" next works because the position is
  // back at 0 after each call.
  ASSERT_TRUE(state_section_save_load(&s, 1, va, "A", false));
  ASSERT_TRUE(state_section_save_load(&s, 1, vb, "B", false));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_FALSE(state_section_save_load(&s, 1, va, "C", false));
  EXPECT_TRUE(state_section_save_load(&s, 1, va, "C", true));
  EXPECT_EQ(s.pos, 0u);
}

TEST(StateSection, AThirtyTwoCharacterNameIsStoredWithoutTerminatorAndFoundAgain) {
  const char *name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 characters
  uint32_t v = 0xCAFE;
  StateVar vars[] = {{&v, 4, 0, "v"}, STATE_END};
  StateBuffer s{};
  ASSERT_TRUE(state_section_save_load(&s, 0, vars, name, false));
  EXPECT_EQ(std::memcmp(s.data, name, 32), 0);
  // The record takes 10 bytes, and this is the low byte of that length. A terminator after the
  // name would put a 0 here.
  EXPECT_EQ(s.data[32], 4 + 1 + 1 + 4) << "the length follows the name directly";
  v = 0;
  s.pos = 0;
  ASSERT_TRUE(state_section_save_load(&s, 1, vars, name, false));
  EXPECT_EQ(v, 0xCAFEu);
  state_buffer_free(&s);
}

TEST(StateSection, SaveThenLoadRoundTrips) {
  Chip saved{0xDEADBEEF, {1, 2, 3}, 1, {5, 4, 3, 2, 1}};
  // The table points into c, so saved stays untouched as the reference while c is cleared and
  // loaded again.
  Chip c = saved;
  StateVar inner[] = {{c.mem, 5, STATE_BYTES, "mem"}, STATE_END};
  StateVar vars[] = {{&c.counter, 4, STATE_SCALAR, "counter"},
                     {c.regs, 6, STATE_ARRAY16, "regs"},
                     {inner, STATE_NESTED, 0, nullptr},
                     {&c.flag, 1, STATE_BOOL_SCALAR, "flag"},
                     STATE_END};
  StateBuffer s{};
  ASSERT_TRUE(state_section_save_load(&s, 0, vars, "CHIP", false));
  std::memset(&c, 0, sizeof c);
  s.pos = 0;
  ASSERT_TRUE(state_section_save_load(&s, 1, vars, "CHIP", false));
  EXPECT_EQ(std::memcmp(&c, &saved, sizeof c), 0);
  state_buffer_free(&s);
}

// Each hostile section must fail in bounded time, read nothing outside the stream and leave the
// variable unchanged.
TEST(StateSection, HostileSectionsFailCleanly) {
  struct Case {
    const char *name;
    Bytes file;
  };
  std::vector<Case> cases;
  {
    Bytes b;
    append_section_header(b, "X", 0xFFFFFFFFu);
    cases.push_back({"huge length of a skipped section", b});
  }
  {
    Bytes b;
    // The data starts at 36, and 36 + 0xFFFFFFDC is exactly 0 in 32 bits, so an unchecked skip
    // would return to this same header for ever.
    append_section_header(b, "X", 0xFFFFFFDCu);  // pos + length wraps to a small value
    append_section_header(b, "CHIP", 0);
    cases.push_back({"wrapping length of a skipped section", b});
  }
  {
    Bytes b;
    append_section_header(b, "CHIP", 0xFFFFFFFFu);
    append_record(b, "v", {1, 2, 3, 4});
    cases.push_back({"huge length of the wanted section", b});
  }
  {
    // The record is complete but takes 10 bytes, so the section claims 10 more than the file has.
    // The value must not be loaded even though it could be read.
    Bytes b;
    append_section_header(b, "CHIP", 20);
    append_record(b, "v", {1, 2, 3, 4});
    cases.push_back({"section length past the end", b});
  }
  {
    Bytes r;
    r.push_back(1);
    r.push_back('v');
    append_u32(r, 0xFFFFFFFFu);
    cases.push_back({"huge record size", section("CHIP", r)});
  }
  {
    // No variable is called "q", so the record is skipped. Its data would start at 42, and 42 +
    // 0xFFFFFFFC wraps to 38, back inside the same record.
    Bytes r;
    r.push_back(1);
    r.push_back('q');
    append_u32(r, 0xFFFFFFFCu);
    cases.push_back({"wrapping size of a skipped record", section("CHIP", r)});
  }
  {
    // The section length is taken after the cut and is therefore true. Just the record's own size,
    // 4 with 2 bytes left, is false.
    Bytes r;
    append_record(r, "v", {1, 2, 3, 4});
    r.resize(r.size() - 2);
    cases.push_back({"record data past the section end", section("CHIP", r)});
  }
  {
    Bytes r = {200, 'v', 'v'};
    cases.push_back({"file cut inside a record name", section("CHIP", r)});
  }
  {
    Bytes r = {1, 'v', 4, 0};
    cases.push_back({"file cut inside a record size", section("CHIP", r)});
  }
  {
    Bytes b;
    append_section_header(b, "CHIP", 0);
    // 34 bytes hold the 32-byte name and two of the four length bytes.
    b.resize(34);
    cases.push_back({"file cut inside a section length", b});
  }
  for (auto &c : cases) {
    // None of the files holds this value, so a partial write to v would show.
    uint32_t v = 0x55AA55AA;
    StateVar vars[] = {{&v, 4, 0, "v"}, STATE_END};
    Bytes copy = c.file;
    StateBuffer s = reader(copy);
    EXPECT_FALSE(state_section_save_load(&s, 1, vars, "CHIP", false)) << c.name;
    EXPECT_EQ(v, 0x55AA55AAu) << c.name;
  }
}

}  // namespace
