// replaced by the container sources
