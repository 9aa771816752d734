// Progress sampling of the storage model on behalf of the monitor thread.
//
// The samplers (RaidSystem::SampleArrayProgress and RaidSystem::SampleDiskProgress) read each array
// record again and rewrite the array objects' texts, while page handlers and the command
// interpreter read the same objects under the web GUI's dispatch lock. The sampling therefore runs
// under that lock, and under the root's sampling gate against refreshes from other threads, in the
// order of server/core/web/web_dispatch_lock.h: dispatch lock first, then the root.
//
// Why this cannot deadlock with a page that holds the dispatch lock and refreshes the model: before
// the sampler holds the dispatch lock it holds nothing of the model, so the page's refresh never
// waits for it; once the sampler holds the dispatch lock no page runs. A refresh on a thread outside
// the dispatch lock waits at most for the running sampler walk to end (each sampler holds its own
// SamplingScope, one after the other, never nested: a scope taken inside another would wait for a
// refresh that waits for the outer one), and the sampler waits at most for that refresh.
#pragma once

namespace zb {

// Takes progress samples of every array and every disk of the current root
// (RaidSystem::GetInstance inside the dispatch lock, then SampleArrayProgress and
// SampleDiskProgress). Returns true when the samplers ran; false, having sampled nothing, when
// ServerState.suppressRefresh or ServerFlags::ShuttingDown is set, checked before and again once the
// dispatch lock is held (a driver switch or the shutdown began meanwhile). Called by the monitor
// thread; safe from any thread, though samples are meant to come from one.
bool SampleModelProgress();

}  // namespace zb
