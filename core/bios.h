// BIOS images: loading by path or by the known file names, identification by MD5, in-memory patches.
#pragma once

#include <cstdint>
#include <string>

struct MemFile;

constexpr uint32_t BIOS_IMAGE_SIZE = 0x100000;  // every BIOS image is exactly 1 MB

enum BiosMode : uint32_t { BIOS_MODE_PCFX = 0, BIOS_MODE_PCFXGA = 1, BIOS_MODE_AUTO = 2 };
enum BiosType : int { BIOS_UNKNOWN = 0, BIOS_PCFX_1 = 1, BIOS_PCFX_2 = 2, BIOS_PCFXGA = 3 };

constexpr uint32_t BIOS_PATCH_SHORT_INTRO = 1;
constexpr uint32_t BIOS_PATCH_ENGLISH_MENUS = 2;
constexpr uint32_t BIOS_PATCH_AUTO_LAUNCH_CD = 4;

// The digests (32 hex digits) that identify BIOS types 1 to 3; entry 0 is unused. Tests point an
// entry at the digest of a synthetic image to reach the known-type paths.
extern const char *bios_known_md5[4];

// Which image was loaded last and where it came from; cleared at the start of every power-on.
extern BiosType bios_type;
extern std::string bios_last_path;
extern char bios_last_md5[33];  // lower case
extern uint32_t bios_patch_bits;

void bios_clear_record();

// The type a digest in hex names, compared without regard to case; BIOS_UNKNOWN for none.
BiosType bios_type_of_md5(const char *hex);
// Identifies a 1 MB image by its MD5; md5_hex (33 bytes) receives the digest when not null.
BiosType bios_identify(const uint8_t *image, char *md5_hex);
// Patches a 1 MB image of the given type; only the two PC-FX images (types 1 and 2) are patched.
void bios_patch_image(uint8_t *image, BiosType type, uint32_t patch_bits);

MemFile *bios_load_path(const char *path, BiosType *type);
MemFile *bios_find_pcfx(const char *directory);
MemFile *bios_find_pcfxga(const char *directory);
// The power-on choice: the location as a file, else as a directory searched by mode. A file at the
// location whose known type does not suit the mode is refused and the record cleared.
MemFile *bios_choose(const char *location, uint32_t mode, bool prefer_pcfxga);
// Patches the machine's BIOS block with bios_patch_bits according to bios_type.
void bios_apply_patches();
