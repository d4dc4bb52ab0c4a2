# The stripe benchmark writes its swipe with the audio layer's synthesiser.
zd_bench(zd_bench_stripe
  SOURCES ${src}
  LIBS zendarox_core dep::sndfile)
