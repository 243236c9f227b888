// A 3 x 3 sharpening convolution over the averaged planes, in place.
#pragma once

#include "tessella/layout.h"
#include "tessella/line_store.h"

namespace tessella {

void SharpenImage(const Layout& layout, LineStore& store);

}  // namespace tessella
