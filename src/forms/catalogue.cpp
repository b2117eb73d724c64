#include "forms/forms.h"

namespace forms {

namespace {
// Titles only for now; field tables, layouts and closing messages come with the catalogue.
constexpr std::array<FormDefinition, kFormCount> kForms = {{
    {" ANSi Artist Application  ", screen::ImageId::AnsiForm, {}, "ANSI.APP", "", {}, {}},
    {"Musical Artist Application", screen::ImageId::MusicalForm, {}, "MUSIC.APP", "", {}, {}},
    {"  VGA Artist Application  ", screen::ImageId::VgaForm, {}, "VGA.APP", "", {}, {}},
    {"   Courrier Application   ", screen::ImageId::CourierForm, {}, "COURRIER.APP", "", {}, {}},
    {"   VYR Site Application   ", screen::ImageId::SiteForm, {}, "VYR_SITE.APP", "", {}, {}},
}};
}  // namespace

const FormDefinition& GetForm(int number) { return kForms.at(static_cast<std::size_t>(number - 1)); }

}  // namespace forms
