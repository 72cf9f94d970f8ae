// The exported kernel entries: slot index, export name (the host binds by it) and the
// field of KernelEntries it forwards to. Read by C++ and by the assembly stubs alike,
// so it holds nothing but this one macro.
#pragma once

#define QV_KERNEL_ENTRIES(X)                                                                                           \
    X(0, 8c2be93e18276203cbd918daa2748a10, capabilityFlag)                                                             \
    X(1, 04682fb23468b4106e5d5edfaadfbbdd, rebuildDrawOrder)                                                           \
    X(2, 8655fa66482f29197079a2596963a0dd, evaluatePose)                                                               \
    X(3, 286e65c0ce7c623aedd651cafab78240, advanceClipClocks)                                                          \
    X(4, faae475a3b56a84479bc01a04c3503db, updateInstance)                                                             \
    X(5, 86a7e90175002450f1b0d4cd29ed1595, advanceClipClock)                                                           \
    X(6, 86c74f4459ad825309de2968caf2d9e3, sampleKeyframes)                                                            \
    X(7, a0564263b079cb8e495f717dfc301324, updateAnimatedInstancesJob)                                                 \
    X(8, 984059f0f6410ec012f7fc48407d7e60, simulateSpringBone)                                                         \
    X(9, 660453e77e7446c547511a17e62a4458, emptyEntry)                                                                 \
    X(10, f7c686169408a5e0617ebad54000f597, sampleChannels)                                                            \
    X(11, 7e7f7c5eee9814e7605ace2b59c5dcdf, blendScale)                                                                \
    X(12, 77c81f86f3292ff2b17860237b78990f, channelCacheEntry)
