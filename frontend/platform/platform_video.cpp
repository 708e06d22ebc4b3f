// The picture shown in the main window's client area, painted through cairo.
#include "frontend/platform/platform_video.h"

#include "core/host.h"
#include "frontend/layout.h"
#include "frontend/platform/gtk_internal.h"

namespace {

constexpr int SURFACE_STRIDE_BYTES = FRAME_SURFACE_WIDTH * 4;

struct VideoState {
  const uint32_t *pixels;
  int32_t source_width;
  Scaling scaling;
  uint64_t paints;
  // A cairo view of the surface's left source-width columns, rebuilt when the width or the
  // surface changes; it is the surface's own memory, not a copy.
  cairo_surface_t *view;
  int32_t view_width;
  const uint32_t *view_pixels;
};

VideoState video{nullptr, LAYOUT_DEFAULT_SOURCE_WIDTH, {2, SCALE_MODE_ASPECT, false}, 0, nullptr, 0, nullptr};

cairo_surface_t *surface_view() {
  if (video.view && video.view_width == video.source_width && video.view_pixels == video.pixels) return video.view;
  if (video.view) cairo_surface_destroy(video.view);
  // The surface's 0xFFRRGGBB words are cairo's RGB24 layout on a little-endian host.
  video.view = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char *>(const_cast<uint32_t *>(video.pixels)), CAIRO_FORMAT_RGB24,
      video.source_width, FRAME_SURFACE_HEIGHT, SURFACE_STRIDE_BYTES);
  video.view_width = video.source_width;
  video.view_pixels = video.pixels;
  return video.view;
}

}  // namespace

void platform_video_set_surface(const uint32_t *pixels) { video.pixels = pixels; }

void platform_video_present(int32_t source_width, const Scaling &scaling) {
  video.source_width = layout_source_width(source_width);
  video.scaling = scaling;
  if (GtkWidget *area = window_gtk_picture_area()) gtk_widget_queue_draw(area);
}

uint64_t platform_video_paint_count() { return video.paints; }

void video_paint(cairo_t *cr, int client_width, int client_height) {
  video.paints++;
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  LayoutRect rect;
  if (!video.pixels || !layout_picture(client_width, client_height, video.source_width, video.scaling, rect)) return;
  if (rect.width <= 0 || rect.height <= 0) return;
  cairo_surface_t *view = surface_view();
  cairo_surface_mark_dirty(view);  // the machine wrote new pixels since the last paint
  cairo_save(cr);
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  cairo_clip(cr);
  cairo_translate(cr, rect.x, rect.y);
  cairo_scale(cr, double(rect.width) / video.source_width, double(rect.height) / FRAME_SURFACE_HEIGHT);
  cairo_set_source_surface(cr, view, 0, 0);
  cairo_pattern_t *pattern = cairo_get_source(cr);
  cairo_pattern_set_filter(pattern, video.scaling.smooth ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);  // edge columns stay whole at the border
  cairo_paint(cr);
  cairo_restore(cr);
}
