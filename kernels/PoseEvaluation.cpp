// Bone poses: channels sampled from up to three track sets, two clips blended by
// the player's weight, 2D affine local matrices chained to the parent's, mirrored
// branches, spring bones, and the skinning matrices root x world x bind.
#include <string.h>

#include "kernels/BuildKernels.h"
#include "kernels/KernelMath.h"

namespace Quorvale::Kernels::QV_KERNEL_BUILD {
namespace {

constexpr float RadiansToDegrees = 57.29578f;

// A bone whose indexes name nothing in the instance is not evaluated; its buffer
// matrix keeps what it held. The player and shared set only matter with clip A.
bool BoneIndexesValid(const AnimatedInstance& instance, const BoneRecord& bone, int32_t b)
{
    if (bone.parent != -1 && (bone.parent < 0 || bone.parent >= b))
        return false;
    if (bone.clipA.present == 0)
        return true;
    return bone.player >= 0 && bone.player < instance.playerCount && bone.baseSet >= 0;
}

// The shared base layer under a clip: clock A of the shared set's own player.
void SampleBaseLayer(AnimatedInstance& instance, const BoneRecord& bone, float* channels, int32_t b)
{
    if (bone.baseSet == 0)
        return;
    SharedTrackSet& shared = instance.sharedTrackSets[bone.baseSet - 1];
    if (shared.player < 0 || shared.player >= instance.playerCount)
        return;
    SampleChannels(&instance.players[shared.player].clockA, &shared.tracks, channels, b, 0, 0);
}

// Clip A over clip B: moves and translations linearly, scales without passing
// through 0, angles the shorter way round.
void BlendClips(float* channels, const float* channelsB, float weight)
{
    static const int linear[] = {0, 1, 5, 6};
    static const int scales[] = {2, 3};
    static const int angles[] = {4, 7};
    for (int c : linear)
        channels[c] = channelsB[c] + (channels[c] - channelsB[c]) * weight;
    for (int c : scales)
        channels[c] = BlendScale(channelsB[c], channels[c], weight);
    for (int c : angles)
        channels[c] = channelsB[c] + ShortestAngle(channels[c] - channelsB[c]) * Clamp(weight, 0.0f, 1.0f);
}

void SampleBoneChannels(AnimatedInstance& instance, BoneRecord& bone, int32_t b, float* channels)
{
    memcpy(channels, bone.setup, sizeof(bone.setup));
    if (bone.clipA.present == 0)
        return;
    AnimationPlayer& player = instance.players[bone.player];
    SampleBaseLayer(instance, bone, channels, b);
    SampleChannels(&player.clockA, &bone.clipA, channels, b, 1, bone.channelMask);
    if (bone.clipB.present == 0)
        return;
    float channelsB[ChannelCount];
    memcpy(channelsB, bone.setup, sizeof(bone.setup));
    SampleBaseLayer(instance, bone, channelsB, b);
    SampleChannels(&player.clockB, &bone.clipB, channelsB, b, 1, bone.channelMask);
    BlendClips(channels, channelsB, player.weight);
}

Matrix3 LocalMatrix(const BoneRecord& bone, const float* channels)
{
    float sx = channels[2] * bone.scaleFactor2 * bone.scaleFactor1;
    float sy = channels[3] * bone.scaleFactor2 * bone.scaleFactor1;
    float angle = (channels[7] + channels[4]) * -DegreesToRadians;
    float c = cosf(angle);
    float s = sinf(angle);
    return Matrix3{
        {sx * c, -(sx * s), 0.0f, sy * s, sy * c, 0.0f, channels[5] + channels[0], channels[6] + channels[1], 1.0f}};
}

// parent x local, with the local matrix's row 2 taken as (0, 0, 1) for columns 1 and 2.
Matrix3 ChainToParent(const Matrix3& par, const Matrix3& local)
{
    const float* p = par.m;
    const float* l = local.m;
    Matrix3 w;
    for (int r = 0; r < 3; ++r)
    {
        w.m[r] = l[0] * p[r] + l[1] * p[3 + r] + l[2] * p[6 + r];
        w.m[3 + r] = l[3] * p[r] + l[4] * p[3 + r];
        w.m[6 + r] = l[6] * p[r] + l[7] * p[3 + r] + p[6 + r];
    }
    return w;
}

// Skinning runs this many bones side by side: one AVX2 register of floats.
constexpr int SkinBatch = 8;

// root x world x bind for a batch of bones, each matrix element in a row of its
// own so the compiler runs the lanes in vector registers. Every lane computes its
// bone's two products term by term in the same order as a single bone would;
// lanes past the batch hold zeros and are never stored.
void SkinBatchOfBones(const Matrix3& root, const float (&world)[9][SkinBatch], const float (&bind)[9][SkinBatch],
                      float (&skin)[9][SkinBatch])
{
    const float* left = root.m;
    float rooted[9][SkinBatch];
    for (int i = 0; i < SkinBatch; ++i)
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < 3; ++r)
                rooted[3 * k + r][i] =
                    world[3 * k][i] * left[r] + world[3 * k + 1][i] * left[3 + r] + world[3 * k + 2][i] * left[6 + r];
    for (int i = 0; i < SkinBatch; ++i)
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < 3; ++r)
                skin[3 * k + r][i] = Canonical(bind[3 * k][i] * rooted[r][i] + bind[3 * k + 1][i] * rooted[3 + r][i] +
                                               bind[3 * k + 2][i] * rooted[6 + r][i]);
}

void SkinBones(const Matrix3& root, const BoneRecord* bones, Matrix3* buffer, int32_t boneCount)
{
    for (int32_t first = 0; first < boneCount; first += SkinBatch)
    {
        int count = boneCount - first < SkinBatch ? boneCount - first : SkinBatch;
        float world[9][SkinBatch] = {};
        float bind[9][SkinBatch] = {};
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < 9; ++k)
            {
                world[k][i] = buffer[first + i].m[k];
                bind[k][i] = bones[first + i].bindMatrix.m[k];
            }
        float skin[9][SkinBatch];
        SkinBatchOfBones(root, world, bind, skin);
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < 9; ++k)
                buffer[first + i].m[k] = skin[k][i];
    }
}

// x and y scaled to unit length; 0 / 0 gives NaN, which the angle test turns into 0.
void Normalize(float& x, float& y)
{
    float inverse = 1.0f / sqrtf(x * x + y * y);
    x = x * inverse;
    y = y * inverse;
}

// Bone records are large and the job walks them once per update, out of cache: ask
// for a bone a few ahead while this one is evaluated. Reading ahead changes nothing
// the kernel computes, and a prefetch past the array's end never faults.
constexpr int PrefetchDistance = 3;

void PrefetchBone(const BoneRecord* bone)
{
    const char* bytes = reinterpret_cast<const char*>(bone);
    for (size_t offset = 0; offset < sizeof(BoneRecord); offset += 64)
        __builtin_prefetch(bytes + offset);
}

} // namespace

float BlendScale(float from, float to, float t)
{
    // A scale that flips sign steps at the midpoint instead of collapsing through 0.
    if (fabsf(from) > 1e-6f && fabsf(to) > 1e-6f && ((from < 0.0f) != (to < 0.0f)))
        return t < 0.5f ? from : to;
    return Canonical(from + (to - from) * t);
}

void SimulateSpringBone(BoneRecord* bone, Matrix3* matrix, float deltaTime, float mirrorSign)
{
    if (!(bone->spring > 0.0f))
        return;
    float* m = matrix->m;
    float ox = m[6], oy = m[7];
    float tx = bone->springLength * m[3] + m[6];
    float ty = bone->springLength * m[4] + m[7];

    // Continuity 0 restarts the point at the origin. The angle keeps (1 - k) of
    // itself: once running, it restarts from 0 each step and only its velocity carries.
    float k = bone->springContinuity;
    float px = k * bone->springPoint[0] + (1.0f - k) * ox;
    float py = k * bone->springPoint[1] + (1.0f - k) * oy;
    bone->springAngle = Canonical(bone->springAngle * (1.0f - k));
    bone->springContinuity = 1.0f;

    float* velocity = bone->springVelocity;
    velocity[0] =
        Canonical((-bone->springStiffness * (px - ox) - bone->springDamping * velocity[0]) * deltaTime + velocity[0]);
    velocity[1] =
        Canonical((-bone->springStiffness * (py - oy) - bone->springDamping * velocity[1]) * deltaTime + velocity[1]);

    float qx = velocity[0] * deltaTime + px;
    float qy = velocity[1] * deltaTime + py;
    bone->springPoint[0] = Canonical(ox + Clamp(qx - ox, -bone->springLimit[0], bone->springLimit[0]));
    bone->springPoint[1] = Canonical(oy + Clamp(qy - oy, -bone->springLimit[1], bone->springLimit[1]));

    float d1x = tx - ox, d1y = ty - oy;
    float d2x = tx - bone->springPoint[0], d2y = ty - bone->springPoint[1];
    Normalize(d1x, d1y);
    Normalize(d2x, d2y);
    float n = sqrtf((d2x * d2x + d2y * d2y) * (d1x * d1x + d1y * d1y));
    float target = 0.0f;
    if (n >= 1e-15f)
    {
        float cosine = Clamp((d1x * d2x + d1y * d2y) / n, -1.0f, 1.0f);
        target = static_cast<float>(acos(static_cast<double>(cosine))) * RadiansToDegrees;
    }
    if (d1x * d2y - d1y * d2x < 0.0f)
        target = -target;

    float angle = bone->springAngle;
    bone->springAngularVelocity = Canonical(
        (-bone->springAngularStiffness * (angle - target) - bone->springAngularDamping * bone->springAngularVelocity) *
            deltaTime +
        bone->springAngularVelocity);
    bone->springAngle = Canonical(
        Clamp(bone->springAngularVelocity * deltaTime + angle, -bone->springAngleLimit, bone->springAngleLimit));

    float rho = bone->springAngle * mirrorSign * DegreesToRadians;
    float c = cosf(rho);
    float s = sinf(rho);
    float dx = (bone->springPoint[0] - ox) * mirrorSign;
    float dy = bone->springPoint[1] - oy;
    Matrix3 old = *matrix;
    for (int r = 0; r < 3; ++r)
    {
        m[r] = Canonical(c * old.m[r] - s * old.m[3 + r]);
        m[3 + r] = Canonical(c * old.m[3 + r] + s * old.m[r]);
        m[6 + r] = Canonical(old.m[6 + r] + dx * old.m[r] + dy * old.m[3 + r]);
    }
}

void EvaluatePose(AnimatedInstance* instance, Matrix3* buffer, float deltaTime)
{
    int32_t boneCount = instance->boneCount;
    for (int32_t b = 0; b < boneCount; ++b)
    {
        BoneRecord& bone = instance->bones[b];
        PrefetchBone(&bone + PrefetchDistance);
        if (!BoneIndexesValid(*instance, bone, b))
            continue;
        float channels[ChannelCount];
        SampleBoneChannels(*instance, bone, b, channels);
        Matrix3 local = LocalMatrix(bone, channels);

        // The first bone of a mirrored branch flips its x axis; its children inherit
        // the flip through the chain, and all of them swing their springs mirrored.
        float mirrorSign = 1.0f;
        if (bone.group == instance->mirrorGroup)
        {
            mirrorSign = -1.0f;
            if (bone.parent == -1 || instance->bones[bone.parent].group != bone.group)
                for (int r = 0; r < 3; ++r)
                    local.m[r] = -local.m[r];
        }

        // A root reads the identity that the caller keeps in front of the buffer.
        const Matrix3& parent = bone.parent == -1 ? buffer[-1] : buffer[bone.parent];
        buffer[b] = Canonical(ChainToParent(parent, local));
        SimulateSpringBone(&bone, &buffer[b], deltaTime, mirrorSign);
    }
    if (boneCount < 1)
        return;
    memcpy(instance->worldMatrices, buffer, static_cast<size_t>(boneCount) * sizeof(Matrix3));
    SkinBones(instance->rootMatrix, instance->bones, buffer, boneCount);
}

} // namespace Quorvale::Kernels::QV_KERNEL_BUILD
