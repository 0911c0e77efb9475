#pragma once
// The setup utilities, one header for callers that want all of them.
#include "ZKComputeControl/DfProcess.h"
#include "ZKComputeControl/UsersAndGroups.h"
#include "ZKComputeControl/PrivilegeDialogs.h"
#include "ZKComputeControl/PrivilegedSteps.h"
#include "ZKComputeControl/ProductDirectories.h"
#include "ZKComputeControl/ComputeServicePlist.h"
#include "ZKComputeControl/SysctlSettings.h"
#include "ZKComputeControl/QueueConfig.h"
