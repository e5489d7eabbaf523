// The runner of a batch of files over several channels at once: each channel takes the next step whose
// directory is made, in plan order, so that a directory exists before anything goes into it. A person sees
// one line for the whole batch. Failures follow the Batch's rules: a file's own failure is kept for the
// report, a cancel or a failure that leaves no connection ends the batch at once, cancelling the other
// channels' transfers (their partial files go as a failed transfer's do).
#pragma once

#include "Connections.h"
#include "TransferPlan.h"

namespace wirnaftp {

// Whether `plan` is one for this runner: several transfers of files (no standard stream), among directories
// to make and files to remove, of a batch that is not one named file.
bool CarriesInParallel(const Plan& plan, const Batch& batch);

// Carries out `plan` over up to connections.Parallel() channels: the invocation's own and further ones, each
// logged in once there is a step for it; one that cannot log in leaves its step to the others. Then
// batch.Finish(), or the failure that ended the batch is thrown.
void CarryInParallel(const Invocation& invocation, Connections& connections, const Plan& plan, Batch& batch);

}  // namespace wirnaftp
