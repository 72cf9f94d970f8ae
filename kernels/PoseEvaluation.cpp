// Bone poses: channels sampled from up to three track sets, two clips blended by
// the player's weight, 2D affine local matrices chained to the parent's, mirrored
// branches, spring bones, and the skinning matrices root x world x bind.
//
// Bones run in batches side by side, one per lane of a register (eight with AVX2,
// four with SSE2): the keyframe lookups bone by bone, the sampling, blending and
// local matrices row by row for the whole batch, then the chain to the parent and the spring bone by bone again, since
// a child needs its parent's finished matrix. Every lane does the scalar formula's operations in the scalar formula's
// order, so the results keep their bits.
#include <string.h>

#include "kernels/BuildKernels.h"
#include "kernels/ChannelLookup.h"
#include "kernels/KernelMath.h"

namespace Quorvale::Kernels::QV_KERNEL_BUILD {
namespace {

constexpr float RadiansToDegrees = 57.29578f;

// A bone whose indexes name nothing in the instance is not evaluated; its buffer
// matrix keeps what it held. The player and shared set only matter with clip A.
bool BoneIndexesValid(const AnimatedInstance& instance, const BoneRecord& bone, int32_t b)
{
    // A parent of -1 (a root) or 0 to b - 1, as one unsigned comparison.
    if (static_cast<uint32_t>(bone.parent) + 1u > static_cast<uint32_t>(b))
        return false;
    if (bone.clipA.present == 0)
        return true;
    return bone.player >= 0 && bone.player < instance.playerCount && bone.baseSet >= 0;
}

// x and y scaled to unit length; 0 / 0 gives NaN, which the angle test turns into 0.
void Normalize(float& x, float& y)
{
    float inverse = 1.0f / sqrtf(x * x + y * y);
    x = x * inverse;
    y = y * inverse;
}

// Bone records are large and the job walks them once per update, out of cache: ask
// for a bone a few ahead while this one is looked up. Reading ahead changes nothing
// the kernel computes, and a prefetch past the array's end never faults.
constexpr int PrefetchDistance = 3;

void PrefetchBone(const BoneRecord* bone)
{
    const char* bytes = reinterpret_cast<const char*>(bone);
    for (size_t offset = 0; offset < sizeof(BoneRecord); offset += 64)
        __builtin_prefetch(bytes + offset);
}

// The shared base layer under a clip: clock A of the shared set's own player.
// Out of line, for the bones that have one (baseSet above 0).
__attribute__((noinline)) void LookUpBaseLayer(AnimatedInstance& instance, const BoneRecord& bone, int lane,
                                               ChannelSegments& segments)
{
    SharedTrackSet& shared = instance.sharedTrackSets[bone.baseSet - 1];
    if (shared.player < 0 || shared.player >= instance.playerCount)
        return;
    LookUpChannelSegments(instance.players[shared.player].clockA, shared.tracks, 0, 0, lane, segments);
}

// A batch of consecutive bones on their way from tracks to local matrices, one
// lane per bone. The lookups of all its bones run first, in bone order, so the
// caches see the sequence that one bone after another gives them; nothing they
// read is written by the rest of a bone's evaluation.
struct BoneBatch
{
    int32_t first;
    int count;
    bool evaluated[Lanes];
    float mirrorSign[Lanes];
    Floats setup[ChannelCount];
    Floats scaleFactor1;
    Floats scaleFactor2;
    Floats weight;
    Ints blended;          // clip A blends over clip B
    Ints flipped;          // the first bone of a mirrored branch
    ChannelSegments clipA; // the base layer and clip A
    ChannelSegments clipB; // the base layer and clip B
};

void LookUpBone(AnimatedInstance& instance, int lane, BoneBatch& batch)
{
    int32_t b = batch.first + lane;
    BoneRecord& bone = instance.bones[b];
    PrefetchBone(&bone + PrefetchDistance);
    bool evaluated = BoneIndexesValid(instance, bone, b);
    batch.evaluated[lane] = evaluated;
    if (!evaluated)
        return;
    for (int c = 0; c < ChannelCount; ++c)
        batch.setup[c][lane] = bone.setup[c];
    batch.scaleFactor1[lane] = bone.scaleFactor1;
    batch.scaleFactor2[lane] = bone.scaleFactor2;

    // The first bone of a mirrored branch flips its x axis; its children inherit
    // the flip through the chain, and all of them swing their springs mirrored.
    bool mirrored = bone.group == instance.mirrorGroup;
    batch.mirrorSign[lane] = mirrored ? -1.0f : 1.0f;
    if (mirrored && (bone.parent == -1 || instance.bones[bone.parent].group != bone.group))
        batch.flipped[lane] = -1;

    if (bone.clipA.present == 0)
        return;
    AnimationPlayer& player = instance.players[bone.player];
    if (bone.baseSet != 0)
        LookUpBaseLayer(instance, bone, lane, batch.clipA);
    LookUpChannelSegments(player.clockA, bone.clipA, bone.channelMask, 1, lane, batch.clipA);
    if (bone.clipB.present == 0)
        return;
    batch.blended[lane] = -1;
    batch.weight[lane] = player.weight;
    if (bone.baseSet != 0)
        LookUpBaseLayer(instance, bone, lane, batch.clipB);
    LookUpChannelSegments(player.clockB, bone.clipB, bone.channelMask, 1, lane, batch.clipB);
}

void LookUpBatch(AnimatedInstance& instance, BoneBatch& batch)
{
    // Lanes of skipped bones and past the batch's end compute on zeros and are never used.
    for (Floats& setup : batch.setup)
        setup = Floats{};
    batch.scaleFactor1 = batch.scaleFactor2 = batch.weight = Floats{};
    batch.blended = batch.flipped = Ints{};
    for (int c = 0; c < ChannelCount; ++c)
        batch.clipA.layer[c] = batch.clipB.layer[c] = Ints{};
    batch.clipA.baseLayer = batch.clipB.baseLayer = false;
    for (int lane = 0; lane < batch.count; ++lane)
        LookUpBone(instance, lane, batch);
}

// Bone 0 gives its move channels to its clock as root motion once its clip is
// sampled, before the clips blend.
void TakeBatchRootMotion(AnimatedInstance& instance, const BoneBatch& batch, bool clipB, Floats* channels)
{
    if (batch.first != 0 || !batch.evaluated[0])
        return;
    const BoneRecord& bone = instance.bones[0];
    if (bone.clipA.present == 0 || (clipB && bone.clipB.present == 0))
        return;
    AnimationPlayer& player = instance.players[bone.player];
    ClipClock& clock = clipB ? player.clockB : player.clockA;
    if (!TakesRootMotion(clock, 0, 1))
        return;
    TakeRootMotion(clock, channels[0][0], channels[1][0]);
    channels[0][0] = 0.0f;
    channels[1][0] = 0.0f;
}

// BlendScale lane by lane.
Floats BlendScales(Floats from, Floats to, Floats t)
{
    Ints magnitude = Ints{} + 0x7FFFFFFF;
    Floats fromSize = reinterpret_cast<Floats>(reinterpret_cast<Ints>(from) & magnitude);
    Floats toSize = reinterpret_cast<Floats>(reinterpret_cast<Ints>(to) & magnitude);
    Ints flips = (fromSize > 1e-6f) & (toSize > 1e-6f) & ((from < 0.0f) != (to < 0.0f));
    Floats stepped = t < 0.5f ? from : to;
    return flips ? stepped : Canonical(from + (to - from) * t);
}

// Clip A over clip B where a bone has both: moves and translations linearly,
// scales without passing through 0, angles the shorter way round.
void BlendClips(Floats* channels, const Floats* channelsB, Floats weight, Ints blended)
{
    static const int linear[] = {0, 1, 5, 6};
    static const int scales[] = {2, 3};
    static const int angles[] = {4, 7};
    Floats blend[ChannelCount];
    for (int c : linear)
        blend[c] = channelsB[c] + (channels[c] - channelsB[c]) * weight;
    for (int c : scales)
        blend[c] = BlendScales(channelsB[c], channels[c], weight);
    for (int c : angles)
        blend[c] = channelsB[c] + ShortestAngle(channels[c] - channelsB[c]) * Clamp(weight, 0.0f, 1.0f);
    bool everyLane = EveryLane(blended);
    for (int c = 0; c < ChannelCount; ++c)
        channels[c] = everyLane ? blend[c] : (blended ? blend[c] : channels[c]);
}

// The local matrices of a batch, one row per matrix element (rows 5 and 8 are
// the constant 0 and 1): column 0 (sx * c, -(sx * s), 0), column 1 (sy * s,
// sy * c, 0), column 2 (x + moveX, y + moveY, 1); column 0 negated on the first
// bone of a mirrored branch.
struct LocalMatrices
{
    Floats m[8];
};

LocalMatrices LocalMatricesOf(const BoneBatch& batch, const Floats* channels)
{
    Floats sx = channels[2] * batch.scaleFactor2 * batch.scaleFactor1;
    Floats sy = channels[3] * batch.scaleFactor2 * batch.scaleFactor1;
    Floats angle = (channels[7] + channels[4]) * -DegreesToRadians;
    // The C library's sine and cosine, bone by bone: a vector version would round
    // differently.
    Floats c = Floats{};
    Floats s = Floats{};
    for (int lane = 0; lane < batch.count; ++lane)
    {
        if (!batch.evaluated[lane])
            continue;
        c[lane] = cosf(angle[lane]);
        s[lane] = sinf(angle[lane]);
    }
    LocalMatrices local;
    local.m[0] = sx * c;
    local.m[1] = -(sx * s);
    local.m[2] = Floats{};
    local.m[3] = sy * s;
    local.m[4] = sy * c;
    local.m[5] = Floats{};
    local.m[6] = channels[5] + channels[0];
    local.m[7] = channels[6] + channels[1];
    if (AnyLane(batch.flipped))
        for (int k = 0; k < 3; ++k)
            local.m[k] = batch.flipped ? -local.m[k] : local.m[k];
    return local;
}

// A matrix's columns, each in the first three floats of a vector.
typedef float Column __attribute__((vector_size(16)));
struct Columns
{
    Column c[3];
};

// Every load and store stays inside the matrix's 36 bytes: a buffer may end with it.
Columns LoadColumns(const Matrix3& matrix)
{
    Column c0;
    Column c1;
    Column tail;
    memcpy(&c0, matrix.m, sizeof(c0));
    memcpy(&c1, matrix.m + 3, sizeof(c1));
    memcpy(&tail, matrix.m + 5, sizeof(tail));
    return Columns{{c0, c1, __builtin_shufflevector(tail, tail, 1, 2, 3, 3)}};
}

void StoreColumns(Matrix3& matrix, const Columns& columns)
{
    Column tail = __builtin_shufflevector(columns.c[1], columns.c[2], 2, 4, 5, 6);
    memcpy(matrix.m, &columns.c[0], sizeof(Column));
    memcpy(matrix.m + 3, &columns.c[1], sizeof(Column));
    memcpy(matrix.m + 5, &tail, sizeof(Column));
}

// parent x local, column by column: each element sums the same products in the
// same order as written out one by one. The local matrix's row 2 is taken as
// (0, 0, 1) for columns 1 and 2.
Columns ChainToParent(const Columns& parent, const LocalMatrices& local, int lane)
{
    const Column* p = parent.c;
    const Floats* l = local.m;
    return Columns{{Canonical(l[0][lane] * p[0] + l[1][lane] * p[1] + l[2][lane] * p[2]),
                    Canonical(l[3][lane] * p[0] + l[4][lane] * p[1]),
                    Canonical(l[6][lane] * p[0] + l[7][lane] * p[1] + p[2])}};
}

// A root reads the identity that the caller keeps in front of the buffer. A
// skipped bone's matrix keeps what it held, or is cleared in the job's buffer.
void ChainBone(AnimatedInstance& instance, const BoneBatch& batch, const LocalMatrices& local, int lane,
               Matrix3* buffer, float deltaTime, bool clearsSkippedBones)
{
    int32_t b = batch.first + lane;
    if (!batch.evaluated[lane])
    {
        if (clearsSkippedBones)
            buffer[b] = Matrix3{};
        return;
    }
    BoneRecord& bone = instance.bones[b];
    Columns parent = LoadColumns(bone.parent == -1 ? buffer[-1] : buffer[bone.parent]);
    StoreColumns(buffer[b], ChainToParent(parent, local, lane));
    if (bone.spring > 0.0f)
        SimulateSpringBone(&bone, &buffer[b], deltaTime, batch.mirrorSign[lane]);
}

// root x world x bind; column k of a product left x right is right[3k] x left's
// column 0 + right[3k + 1] x its column 1 + right[3k + 2] x its column 2.
inline __attribute__((always_inline)) Columns Skin(const Columns& root, const Matrix3& world, const Matrix3& bind)
{
    const float* w = world.m;
    const float* b = bind.m;
    Columns rooted;
    for (int k = 0; k < 3; ++k)
        rooted.c[k] = w[3 * k] * root.c[0] + w[3 * k + 1] * root.c[1] + w[3 * k + 2] * root.c[2];
    Columns skin;
    for (int k = 0; k < 3; ++k)
        skin.c[k] = Canonical(b[3 * k] * rooted.c[0] + b[3 * k + 1] * rooted.c[1] + b[3 * k + 2] * rooted.c[2]);
    return skin;
}

// The skinning output of whole batches of bones, one bone per lane. Matrices
// turn into rows and back four lanes at a time, the width of a column.
constexpr int QuadLanes = 4;

// Elements 0 to 8 of four matrices as rows: row e holds matrix i's m[e] in lane i.
struct QuadRows
{
    Column row[9];
};

// Four lanes from four vectors: lane i of row k is element k of vector i.
void TransposeQuad(const Column (&in)[4], Column* rows)
{
    Column low01 = __builtin_shufflevector(in[0], in[1], 0, 4, 1, 5);
    Column low23 = __builtin_shufflevector(in[2], in[3], 0, 4, 1, 5);
    Column high01 = __builtin_shufflevector(in[0], in[1], 2, 6, 3, 7);
    Column high23 = __builtin_shufflevector(in[2], in[3], 2, 6, 3, 7);
    rows[0] = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
    rows[1] = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
    rows[2] = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
    rows[3] = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
}

// Every load stays inside the matrices' 36 bytes.
inline __attribute__((always_inline)) QuadRows LoadQuadRows(const Matrix3* const (&matrices)[QuadLanes])
{
    Column front[4];
    Column back[4];
    QuadRows rows;
    for (int i = 0; i < QuadLanes; ++i)
    {
        memcpy(&front[i], matrices[i]->m, sizeof(Column));
        memcpy(&back[i], matrices[i]->m + 4, sizeof(Column));
        rows.row[8][i] = matrices[i]->m[8];
    }
    TransposeQuad(front, rows.row);
    TransposeQuad(back, rows.row + 4);
    return rows;
}

// Elements 0 to 8 of a batch's matrices as rows of Lanes floats.
struct MatrixRows
{
    Floats row[9];
};

MatrixRows JoinQuads(const QuadRows* quads)
{
    MatrixRows rows;
    for (int e = 0; e < 9; ++e)
    {
#if QV_KERNEL_BUILD_AVX2
        rows.row[e] = __builtin_shufflevector(quads[0].row[e], quads[1].row[e], 0, 1, 2, 3, 4, 5, 6, 7);
#else
        rows.row[e] = quads[0].row[e];
#endif
    }
    return rows;
}

Column QuadOf(Floats row, int quad)
{
    Column lanes;
    memcpy(&lanes, reinterpret_cast<const float*>(&row) + QuadLanes * quad, sizeof(lanes));
    return lanes;
}

// The output of bones 0 to Lanes - 1 of world: each of the six floats a bone
// writes is a row, computed by Skin's products in Skin's order. The output keeps
// rows 0 and 1 of each column, which need only rows 0 and 1 of root x world.
void WriteSkinningBatch(const Floats (&root)[9], const Matrix3* world, const BoneRecord* bones, float* output)
{
    QuadRows worldQuads[Lanes / QuadLanes];
    QuadRows bindQuads[Lanes / QuadLanes];
    for (int quad = 0; quad < Lanes / QuadLanes; ++quad)
    {
        int b = QuadLanes * quad;
        worldQuads[quad] = LoadQuadRows({&world[b], &world[b + 1], &world[b + 2], &world[b + 3]});
        bindQuads[quad] = LoadQuadRows(
            {&bones[b].bindMatrix, &bones[b + 1].bindMatrix, &bones[b + 2].bindMatrix, &bones[b + 3].bindMatrix});
    }
    MatrixRows w = JoinQuads(worldQuads);
    MatrixRows bind = JoinQuads(bindQuads);
    // rooted[k][r]: row r of column k of root x world.
    Floats rooted[3][2];
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 2; ++r)
            rooted[k][r] = w.row[3 * k] * root[r] + w.row[3 * k + 1] * root[3 + r] + w.row[3 * k + 2] * root[6 + r];
    // The output's order: column0.xy, column1.xy, column2.xy.
    Floats skin[6];
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 2; ++r)
            skin[2 * k + r] = Canonical(bind.row[3 * k] * rooted[0][r] + bind.row[3 * k + 1] * rooted[1][r] +
                                        bind.row[3 * k + 2] * rooted[2][r]);
    for (int quad = 0; quad < Lanes / QuadLanes; ++quad)
    {
        Column front[4];
        TransposeQuad({QuadOf(skin[0], quad), QuadOf(skin[1], quad), QuadOf(skin[2], quad), QuadOf(skin[3], quad)},
                      front);
        Column last01 = __builtin_shufflevector(QuadOf(skin[4], quad), QuadOf(skin[5], quad), 0, 4, 1, 5);
        Column last23 = __builtin_shufflevector(QuadOf(skin[4], quad), QuadOf(skin[5], quad), 2, 6, 3, 7);
        float* out = output + QuadLanes * quad * OutputFloatsPerBone;
        for (int i = 0; i < QuadLanes; ++i)
        {
            memcpy(out + i * OutputFloatsPerBone, &front[i], sizeof(Column));
            const float* last = reinterpret_cast<const float*>(i < 2 ? &last01 : &last23) + 2 * (i & 1);
            memcpy(out + i * OutputFloatsPerBone + 4, last, 2 * sizeof(float));
        }
    }
}

} // namespace

float BlendScale(float from, float to, float t)
{
    return BlendScales(Broadcast(from), Broadcast(to), Broadcast(t))[0];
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

void PoseWorldMatrices(AnimatedInstance* instance, Matrix3* buffer, float deltaTime, bool clearsSkippedBones)
{
    int32_t boneCount = instance->boneCount;
    BoneBatch batch;
    for (batch.first = 0; batch.first < boneCount; batch.first += Lanes)
    {
        batch.count = boneCount - batch.first < Lanes ? boneCount - batch.first : Lanes;
        LookUpBatch(*instance, batch);
        Floats channels[ChannelCount];
        for (int c = 0; c < ChannelCount; ++c)
            channels[c] = batch.setup[c];
        SampleSegments(batch.clipA, channels);
        TakeBatchRootMotion(*instance, batch, false, channels);
        if (AnyLane(batch.blended))
        {
            Floats channelsB[ChannelCount];
            for (int c = 0; c < ChannelCount; ++c)
                channelsB[c] = batch.setup[c];
            SampleSegments(batch.clipB, channelsB);
            TakeBatchRootMotion(*instance, batch, true, channelsB);
            BlendClips(channels, channelsB, batch.weight, batch.blended);
        }
        LocalMatrices local = LocalMatricesOf(batch, channels);
        for (int lane = 0; lane < batch.count; ++lane)
            ChainBone(*instance, batch, local, lane, buffer, deltaTime, clearsSkippedBones);
    }
    if (boneCount < 1)
        return;
    memcpy(instance->worldMatrices, buffer, static_cast<size_t>(boneCount) * sizeof(Matrix3));
}

void WriteSkinningOutput(const AnimatedInstance& instance, const Matrix3* buffer, float* output)
{
    Floats rootElements[9];
    for (int e = 0; e < 9; ++e)
        rootElements[e] = Broadcast(instance.rootMatrix.m[e]);
    int32_t b = 0;
    for (; b + Lanes <= instance.boneCount; b += Lanes)
    {
        float* out = output + static_cast<size_t>(b) * OutputFloatsPerBone;
        WriteSkinningBatch(rootElements, buffer + b, instance.bones + b, out);
    }
    Columns root = LoadColumns(instance.rootMatrix);
    for (; b < instance.boneCount; ++b)
    {
        Columns skin = Skin(root, buffer[b], instance.bones[b].bindMatrix);
        // column0.xy, column1.xy, column2.xy
        Column front = __builtin_shufflevector(skin.c[0], skin.c[1], 0, 1, 4, 5);
        float* out = output + static_cast<size_t>(b) * OutputFloatsPerBone;
        memcpy(out, &front, sizeof(front));
        memcpy(out + 4, &skin.c[2], 2 * sizeof(float));
    }
}

void EvaluatePose(AnimatedInstance* instance, Matrix3* buffer, float deltaTime)
{
    PoseWorldMatrices(instance, buffer, deltaTime, false);
    Columns root = LoadColumns(instance->rootMatrix);
    for (int32_t b = 0; b < instance->boneCount; ++b)
        StoreColumns(buffer[b], Skin(root, buffer[b], instance->bones[b].bindMatrix));
}

} // namespace Quorvale::Kernels::QV_KERNEL_BUILD
