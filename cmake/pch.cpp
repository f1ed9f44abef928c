// The source of a precompiled header target: the header is all it compiles.
