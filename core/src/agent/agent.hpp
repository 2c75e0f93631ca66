#pragma once

// The SSH agent client: opening the agent, its requests (identities, signing, session binding),
// the filtering proxy that shows the SSH stack one identity at a time, and agent authentication.

#include "agent/agent_authenticate.hpp"
#include "agent/agent_client.hpp"
#include "agent/identity_proxy.hpp"
#include "agent/open_agent.hpp"
#include "agent/protocol/agent_error.hpp"
#include "agent/protocol/identity.hpp"
#include "agent/protocol/messages.hpp"
