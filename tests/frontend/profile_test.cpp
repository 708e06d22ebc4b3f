// Settings file lines: lookups without regard to case, replacement in place, new keys and sections,
// CR LF files, unknown content kept.
#include "frontend/profile.h"

#include <gtest/gtest.h>

namespace {

// Each test parses a short text held in memory, looks up or sets keys, and checks the value found
// or the whole text written back. Comparing the full text also shows that lines no call touched
// are unchanged. No file is read or written.
TEST(Profile, LookupIgnoresCaseAndTrimsValues) {
  Profile p;
  profile_parse(p, "; comment\r\n[Video]\r\n  scale =  3 \r\nName=\"quoted value\"\r\n[Other]\r\nScale=9\r\n");
  EXPECT_TRUE(p.crlf);
  std::string v;
  ASSERT_TRUE(profile_get(p, "VIDEO", "Scale", v));
  EXPECT_EQ(v, "3");
  ASSERT_TRUE(profile_get(p, "video", "NAME", v));
  EXPECT_EQ(v, "quoted value");
  EXPECT_FALSE(profile_get(p, "Video", "Missing", v));
  EXPECT_FALSE(profile_get(p, "Missing", "Scale", v));
  ASSERT_TRUE(profile_get(p, "other", "scale", v));
  EXPECT_EQ(v, "9");
}

TEST(Profile, SetReplacesInPlaceAppendsKeysToTheirSectionAndSectionsToTheEnd) {
  Profile p;
  profile_parse(p, "[A]\nx=1\nlegacy=7\n\n; note\n[B]\ny=2\n");
  // Both names match without regard to case, but the line takes the new spelling of the key: x=1
  // becomes X=5.
  profile_set(p, "a", "X", "5");
  // A new key goes after legacy=7, the last key of its section, and not below the blank line and
  // the note.
  profile_set(p, "A", "z", "6");
  profile_set(p, "C", "w", "8");
  EXPECT_EQ(profile_text(p), "[A]\nX=5\nlegacy=7\nz=6\n\n; note\n[B]\ny=2\n[C]\nw=8\n");
  EXPECT_FALSE(p.crlf);
}

TEST(Profile, CrLfFilesStayCrLf) {
  Profile p;
  profile_parse(p, "[A]\r\nx=1\r\n");
  profile_set(p, "A", "x", "2");
  EXPECT_EQ(profile_text(p), "[A]\r\nx=2\r\n");
}

TEST(Profile, LooseIntegerReadsLeadingDecimalDigits) {
  Profile p;
  profile_parse(p, "[A]\nn=12abc\nneg=-3\nword=abc\nempty=\n");
  EXPECT_EQ(profile_get_int_loose(p, "A", "n", -1), 12);
  EXPECT_EQ(profile_get_int_loose(p, "A", "neg", -1), -3);
  // Text without leading digits counts as 0, while an empty value or a missing key gives the
  // default.
  EXPECT_EQ(profile_get_int_loose(p, "A", "word", -1), 0);
  EXPECT_EQ(profile_get_int_loose(p, "A", "empty", -1), -1);
  EXPECT_EQ(profile_get_int_loose(p, "A", "missing", -9999), -9999);
}

}  // namespace
