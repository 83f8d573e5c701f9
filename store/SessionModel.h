#pragma once

// The value types of one Claude Code chat as the store keeps it.
