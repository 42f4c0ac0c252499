// The test folders share the precompiled header built with this target.
