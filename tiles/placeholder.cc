// replaced by the tiles sources
