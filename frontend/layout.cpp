// Picture layout in the four scale modes.
#include "frontend/layout.h"

namespace {

// Callers pass low <= high. With the bounds crossed, a value below low would still return low,
// because that test comes first.
int32_t layout_clamp(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : value > high ? high : value;
}

// The offsets go negative when the picture is larger than the client area, which keeps its middle
// visible: a 512-wide picture in 400 pixels gets x = (400 - 512) / 2 = -56.
void layout_centred(int32_t client_width, int32_t client_height, int32_t source_width, int32_t scale,
                    LayoutRect &picture) {
  picture.width = source_width * scale;
  picture.height = LAYOUT_SOURCE_HEIGHT * scale;
  picture.x = (client_width - picture.width) / 2;
  picture.y = (client_height - picture.height) / 2;
}

}  // namespace

Scaling layout_scaling(int32_t scale, int32_t mode, bool smooth) {
  Scaling scaling;
  scaling.scale = layout_clamp(scale, 1, 6);
  // A mode outside the enum falls back to fixed, so a bad stored value still selects a defined
  // layout.
  scaling.mode = mode >= 0 && mode <= SCALE_MODE_INTEGER ? mode : SCALE_MODE_FIXED;
  scaling.smooth = smooth;
  return scaling;
}

int32_t layout_source_width(int32_t width) {
  if (width <= 0) return LAYOUT_DEFAULT_SOURCE_WIDTH;
  return width > LAYOUT_MAX_SOURCE_WIDTH ? LAYOUT_MAX_SOURCE_WIDTH : width;
}

bool layout_picture(int32_t client_width, int32_t client_height, int32_t source_width,
                    const Scaling &scaling, LayoutRect &picture) {
  if (client_width <= 0 || client_height <= 0) return false;
  int32_t w0 = layout_source_width(source_width);
  switch (scaling.mode) {
    case SCALE_MODE_STRETCH:
      picture = LayoutRect{0, 0, client_width, client_height};
      break;
    case SCALE_MODE_ASPECT: {
      // The height that 4:3 needs at full width decides which side limits the picture. A 1000x600
      // client needs 750, more than it has, so the height stays 600, the width becomes 800 and x
      // is 100. The products are taken in 64 bits so that a large size cannot overflow before the
      // division.
      int32_t h43 = int32_t(int64_t(client_width) * 3 / 4);
      if (client_height < h43) {
        picture.height = client_height;
        picture.width = int32_t(int64_t(client_height) * 4 / 3);
        picture.x = (client_width - picture.width) / 2;
      } else {
        picture.width = client_width;
        picture.height = h43;
        picture.x = 0;
      }
      // A client 1 pixel wide gives 1 * 3 / 4 = 0, so the height is raised to keep the rectangle
      // from being empty.
      if (picture.height < 1) picture.height = 1;
      picture.y = (client_height - picture.height) / 2;
      break;
    }
    case SCALE_MODE_INTEGER: {
      // The smaller of the two whole quotients fits both ways: 1000x700 with a 256-wide source
      // gives 3 and 2, so the picture is 512x480. A quotient of 0 is raised to 1 below, and the
      // picture then overhangs the client area.
      int32_t sx = client_width / w0, sy = client_height / LAYOUT_SOURCE_HEIGHT;
      int32_t s = sx < sy ? sx : sy;
      layout_centred(client_width, client_height, w0, s < 1 ? 1 : s, picture);
      break;
    }
    default:
      layout_centred(client_width, client_height, w0, scaling.scale < 1 ? 1 : scaling.scale, picture);
      break;
  }
  return true;
}

void layout_client_size_for_scale(int32_t scale, int32_t source_width, int32_t &width, int32_t &height) {
  int32_t s = layout_clamp(scale, 1, 6);
  width = s * layout_source_width(source_width);
  height = s * LAYOUT_SOURCE_HEIGHT;
}

int layout_borders(int32_t client_width, int32_t client_height, const LayoutRect &picture,
                   LayoutRect borders[4]) {
  int count = 0;
  // Clamping the picture's edges to the client area makes an overhanging side yield no border. The
  // strips above and below take the full width and the side strips only the rows between them, so
  // no two overlap.
  int32_t top = layout_clamp(picture.y, 0, client_height);
  int32_t bottom = layout_clamp(picture.y + picture.height, 0, client_height);
  int32_t left = layout_clamp(picture.x, 0, client_width);
  int32_t right = layout_clamp(picture.x + picture.width, 0, client_width);
  if (top > 0) borders[count++] = LayoutRect{0, 0, client_width, top};
  if (bottom < client_height) borders[count++] = LayoutRect{0, bottom, client_width, client_height - bottom};
  if (bottom > top && left > 0) borders[count++] = LayoutRect{0, top, left, bottom - top};
  if (bottom > top && right < client_width)
    borders[count++] = LayoutRect{right, top, client_width - right, bottom - top};
  return count;
}
