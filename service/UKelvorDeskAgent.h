// The desktop agent: kelvor-service started with the "agent" switch in an operator's session.
#pragma once

// Serves the agent's socket until it has been idle too long; the process exit code.
int RunDeskAgent();
