/*
 * Moves 8-bit RGB pictures between memory and PNG files, with rows packed without padding (stride
 * 0), or fails every call when built without libpng.
 */
#include "sim/gpu/png.h"

#include <cstring>

#include "sim/gpu/display.h"

#ifdef VELMOR_HAVE_PNG
#include <png.h>
#endif

namespace sim::gpu {

#ifdef VELMOR_HAVE_PNG

bool write_png(const std::string& path, const scanout_image& image)
{
    // A 4 x 2 image must hold exactly 24 bytes: libpng gets only a pointer and would read past a
    // shorter buffer.
    if (image.rgb.size() != size_t(image.width) * image.height * 3)
        return false;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr) != 0;
}

bool read_png(const std::string& path, scanout_image* image)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return false;
    // Set before the size is taken, since PNG_IMAGE_SIZE depends on the format; libpng converts
    // other layouts to it.
    png.format = PNG_FORMAT_RGB;
    image->width = png.width;
    image->height = png.height;
    image->rgb.assign(PNG_IMAGE_SIZE(png), 0);
    if (!png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr)) {
        png_image_free(&png);
        return false;
    }
    return true;
}

#else

bool write_png(const std::string&, const scanout_image&) { return false; }
bool read_png(const std::string&, scanout_image*) { return false; }

#endif

}  // namespace sim::gpu
