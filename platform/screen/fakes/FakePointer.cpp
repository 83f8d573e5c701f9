#include "platform/screen/fakes/FakePointer.h"
