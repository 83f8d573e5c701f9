/*
 * Defines the logging category under which bridge messages can be filtered.
 */
#include "bridges/BridgesLog.h"

Q_LOGGING_CATEGORY(bridgesLog, "corvath.bridges")
