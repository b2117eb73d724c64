#include "console/console.h"
#include "screen/screen.h"

namespace screen {

void ShowIntro() {}

}  // namespace screen
