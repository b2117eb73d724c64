#include "screen/screen.h"

namespace screen {

// The pictures are drawn in their own change; until then every picture is empty.
ScreenImage GetImage(ImageId) { return ScreenImage{nullptr, 0}; }

}  // namespace screen
