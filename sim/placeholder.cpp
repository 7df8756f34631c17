// Removed once the virtual vehicle has sources of its own.
