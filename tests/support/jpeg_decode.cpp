// Reference JPEG coding for tests, with libjpeg directly.
#include "tests/support/jpeg_decode.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace jpegtest {

Decoded decode(const unsigned char *data, size_t size) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, size);
  Decoded r;
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&d);
    return r;
  }
  jpeg_start_decompress(&d);
  // The output size and component count are final only after jpeg_start_decompress, so the pixel
  // buffer is sized from here on.
  r.width = d.output_width;
  r.height = d.output_height;
  r.comps = d.output_components;
  r.px.resize(size_t(r.width) * r.height * r.comps);
  while (d.output_scanline < d.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out again on each
    // pass.
    JSAMPROW row = r.px.data() + size_t(d.output_scanline) * r.width * r.comps;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return r;
}

Bytes encode(const Bytes &px, int width, int height, int comps, int quality, const Bytes &app1) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Starting from null and 0 lets libjpeg allocate and grow the buffer itself; it stays ours to
  // free.
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = comps;
  c.in_color_space = comps == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // libjpeg takes extra markers only between jpeg_start_compress and the first scanline.
  if (!app1.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), app1.size());
  for (int y = 0; y < height; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(px.data() + size_t(y) * width * comps);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // mem and size hold their final values only after jpeg_finish_compress, so the copy has to come
  // after it.
  Bytes out(mem, mem + size);
  free(mem);
  jpeg_destroy_compress(&c);
  return out;
}

double meanAbsDiff(const Bytes &a, const Bytes &b) {
  // 1e9 lies far above 255, the largest possible mean, so an upper-bound check fails on mismatched
  // arrays.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += std::abs(int(a[i]) - int(b[i]));
  return s / a.size();
}

}  // namespace jpegtest
