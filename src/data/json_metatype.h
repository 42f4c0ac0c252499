// Lets cq::Json travel through queued signals. Every header whose signals
// carry a Json includes this one, so all translation units see the same
// declaration; register it once with qRegisterMetaType<cq::Json>("cq::Json")
// before the first queued emission.
#pragma once

#include "data/json_values.h"

#include <QMetaType>

Q_DECLARE_METATYPE(cq::Json)
