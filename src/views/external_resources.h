// A picture that no resource owns, referenced by a shot or picked in the
// project image picker, becoming a character, prop or scene of the open
// project: the record is appended to its document and committed through the
// workspace, whose announcement redraws the pages; a name that exists already
// is not added twice. The boxes go through the host's prompts.
#pragma once

#include "data/json_values.h"

#include <QString>

namespace cq {

class ViewHost;

// `reference`: {role_name | prop_name, img_path} for KIND_CHARACTER or
// KIND_PROP. The record's position (an existing one of that name, or the
// new one), or -1 when there is no document or no name could be found.
int add_external_resource(ViewHost& host, const QString& kind, const Json& reference);
// `source`: {name, path}. An existing scene of that name may take the picture
// as its whole view when the user agrees. The scene's position, or -1.
int add_external_scene(ViewHost& host, const Json& source);

}  // namespace cq
