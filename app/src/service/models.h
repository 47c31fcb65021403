// Every record the service client reads or writes, for modules that need
// several of them.
#pragma once

#include "models_account.h"
#include "models_current_device.h"
#include "models_devices.h"
#include "models_json.h"
#include "models_payments.h"
