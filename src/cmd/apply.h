// submit: how a create command sends its one document. The output format is
// checked first, so a bad --output writes nothing; then the document goes the
// manifests' road (resource/plan.h) with create-only on and no dry run, and
// its outcome prints.
#pragma once

#include "cmd/app.h"
#include "resource/manifest.h"

namespace tr::cmd {

void submit(App& app, bool createOnly, const resource::Document& doc);

}  // namespace tr::cmd
