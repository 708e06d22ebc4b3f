// The cue and TOC sheet reader: a sheet and its track files as the track table of a disc.
#pragma once

struct CdDisc;

bool cue_sheet_parse(CdDisc *disc, const char *sheet_path);
// Why the last parse failed, for tools and messages; empty after a success.
const char *cue_last_error();
