/*
 * Defines the recording engine's metaclass and constructors, with IOAudioEngine as superclass.
 */
#include "tests/audio/RecordingEngine.h"

OSDefineMetaClassAndStructors(audio_test::RecordingEngine, IOAudioEngine)
