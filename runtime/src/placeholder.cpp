// Replaced by the OS layer sources.
