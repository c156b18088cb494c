// What ThreadSanitizer needs to know in every test binary that talks to a sound server.
#if defined(SENDALON_TSAN)
// libpulse and libjack hand memory between their threads through their own lock-free queues,
// built on atomics that the sanitizer cannot see in uninstrumented code.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race:libpulse.so.0\n"
           "race:libpulsecommon-16.1.so\n"
           "race:libjack.so.0\n"
           "race:libasound_module_pcm_pulse.so\n";
}

// pactl and parec are started while the sound servers' client threads run; the child only execs.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options()
{
    return "die_after_fork=0";
}
#endif
