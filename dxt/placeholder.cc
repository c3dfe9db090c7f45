// replaced by the compressor sources
