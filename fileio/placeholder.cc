// replaced by the fileio sources
