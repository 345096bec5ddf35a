/*
 * Supplies the I/O Kit metaclass and constructors; the header defines the methods inline.
 */
#include "tests/platform/audio/RecordingEngine.h"

OSDefineMetaClassAndStructors(audio_test::RecordingEngine, IOAudioEngine)
