// Included from below.
