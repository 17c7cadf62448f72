// Everything of the PI layer in one include.
#ifndef PI_PI_H_
#define PI_PI_H_

#include "PiBase.h"
#include "PiBootMode.h"
#include "PiGuid.h"
#include "PiGuidValues.h"
#include "PiHob.h"
#include "PiPeiServices.h"
#include "PiStallPpi.h"
#include "PiStatus.h"

#endif  // PI_PI_H_
