/*
 * Finds a working chat among the sessions the test set; an empty list gives false.
 */
#include "notch/views/fakes/FakeNotchModel.h"

#include <algorithm>

bool FakeNotchModel::anyWorking() const
{
    return std::any_of(sessions.begin(), sessions.end(),
        [](const DotSession& s) { return s.status == AgentStatus::working; });
}
