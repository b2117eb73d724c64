#include "forms/forms.h"

namespace forms {

// The fill-in arrives with its own change; until then choosing a form returns to the menu.
void RunForm(int) {}

}  // namespace forms
