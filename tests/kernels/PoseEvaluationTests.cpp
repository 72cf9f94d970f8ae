// Pose evaluation: setup poses, blending two clips, base layers, the parent
// chain, mirrored branches, springs, and the matrices handed to the host.
#include <cmath>
#include <cstring>

#include "KernelTest.h"

namespace Quorvale::Kernels::Testing {
namespace {

constexpr float Radians = 0.017453292f;

void ExpectNear(const Matrix3& actual, const Matrix3& expected, float tolerance, const char* what)
{
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(actual.m[k], expected.m[k], tolerance) << what << " element " << k;
}

bool SameBits(const Matrix3& a, const Matrix3& b)
{
    return std::memcmp(&a, &b, sizeof(Matrix3)) == 0;
}

Matrix3 Multiply(const Matrix3& a, const Matrix3& b)
{
    Matrix3 product{};
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r)
            for (int i = 0; i < 3; ++i)
                product.m[3 * k + r] += b.m[3 * k + i] * a.m[3 * i + r];
    return product;
}

// A bone's local matrix from its channels as plain math.
Matrix3 Local(float scaleX, float scaleY, float degrees, float x, float y)
{
    float c = std::cos(degrees * Radians);
    float s = std::sin(degrees * Radians);
    return Matrix3{{scaleX * c, scaleX * s, 0, -scaleY * s, scaleY * c, 0, x, y, 1}};
}

void Constant(TrackSetData& data, uint16_t channel, float value)
{
    data.Add(channel, {{0, value}, {30, value}});
}

using PoseEvaluationTest = KernelTest;

// Where the two values have opposite signs, blendScale is expected to step rather than
// interpolate: it keeps `from` while t is below 0.5 and takes `to` from 0.5 on. Otherwise it
// interpolates, so 1 to 3 at 0.5 gives 2. EXPECT_EQ demands the exact float result.
TEST_P(PoseEvaluationTest, BlendScaleStepsBetweenOppositeSigns)
{
    struct Case
    {
        float from, to, t, expected;
    };
    // Zero counts as having no sign, so 0 to -2 at 0.25 interpolates to -0.5. A magnitude as small
    // as 1e-7 is also interpolated rather than stepped, and must match from + (to - from) * t bit
    // for bit.
    for (Case c : {Case{-1, 1, 0.25f, -1},
                   Case{-1, 1, 0.5f, 1},
                   Case{2, -2, 0.49f, 2},
                   Case{1, 3, 0.5f, 2},
                   Case{0, -2, 0.25f, -0.5f},
                   Case{1e-7f, -1, 0.5f, 1e-7f + (-1 - 1e-7f) * 0.5f}})
    {
        EXPECT_EQ(Kernels().blendScale(c.from, c.to, c.t), c.expected) << c.from << " to " << c.to << " at " << c.t;
    }
}

// Both fixtures share the setup channels, but only `busy` has clip B, a weight and an advanced
// clock. With no clip A on the bone, none of these may change the result by even one bit.
TEST_P(PoseEvaluationTest, BoneWithoutClipAHasItsSetupPose)
{
    SkeletonFixture plain(1);
    SkeletonFixture busy(1);
    const float setup[ChannelCount] = {1, 0, 2, 3, 60, 5, 6, 30};
    std::memcpy(plain.Bone(0).setup, setup, sizeof(setup));
    std::memcpy(busy.Bone(0).setup, setup, sizeof(setup));
    Constant(busy.ClipB(0), 5, 40);
    busy.Player(0).weight = 0.3f;
    busy.Player(0).clockA.time = 0.5f;
    busy.Player(0).clockA.frame = 15;

    Kernels().evaluatePose(&plain.Instance(), plain.Buffer(), Frame);
    Kernels().evaluatePose(&busy.Instance(), busy.Buffer(), Frame);

    EXPECT_TRUE(SameBits(busy.worldMatrices[0], plain.worldMatrices[0]));
    // The expected matrix is what the kernel should produce from the setup channels above.
    ExpectNear(plain.worldMatrices[0], Local(2, 3, 90, 6, 6), 1e-5f, "setup pose");
}

// The weight is clip A's share. At 0.25, scaleX 1 and -1 step to B's -1, and x is 0 + (4 - 0) *
// 0.25 = 1. The angle goes the short way: 350 acts as -10, so 10 + (-10 - 10) * 0.25 = 5. At
// weight 1 only A is left: -10 degrees and x 4.
TEST_P(PoseEvaluationTest, ClipABlendsOverClipBByWeight)
{
    SkeletonFixture skeleton(1);
    Constant(skeleton.ClipA(0), 2, 1);
    Constant(skeleton.ClipA(0), 4, 350);
    Constant(skeleton.ClipA(0), 5, 4);
    Constant(skeleton.ClipB(0), 2, -1);
    Constant(skeleton.ClipB(0), 4, 10);
    Constant(skeleton.ClipB(0), 5, 0);
    struct Case
    {
        float weight, scaleX, degrees, x;
    };
    for (Case c : {Case{0.25f, -1, 5, 1}, Case{0.5f, 1, 0, 2}, Case{1, 1, -10, 4}})
    {
        skeleton.Player(0).weight = c.weight;
        Kernels().evaluatePose(&skeleton.Instance(), skeleton.Buffer(), Frame);
        ExpectNear(skeleton.worldMatrices[0], Local(c.scaleX, 1, c.degrees, c.x, 0), 1e-5f, "blend");
    }
}

// Shared set 0 ramps x from 0 to 30 over frames 0 to 30 and holds y at 7. It plays on player 1,
// whose clock stands at frame 12, so x must be 12 even though the bone's own player is still at 0.
TEST_P(PoseEvaluationTest, BaseLayerPlaysOnItsOwnPlayersClock)
{
    SkeletonFixture skeleton(1, 2, 0, 1);
    skeleton.Shared(0).player = 1;
    skeleton.SharedTracks(0).Add(5, {{0, 0}, {30, 30}});
    skeleton.SharedTracks(0).Add(6, {{0, 7}, {30, 7}});
    Constant(skeleton.ClipA(0), 6, 2); // the clip overrides the base layer
    skeleton.Bone(0).baseSet = 1;
    // Time and frame are set to agree, 12 * Frame and 12, so the sample is the same whichever of
    // them the kernel reads.
    skeleton.Player(1).clockA.time = 12 * Frame;
    skeleton.Player(1).clockA.frame = 12;

    Kernels().evaluatePose(&skeleton.Instance(), skeleton.Buffer(), Frame);
    ExpectNear(skeleton.worldMatrices[0], Local(1, 1, 0, 12, 2), 1e-4f, "base layer");

    // A shared set whose player is out of range adds nothing.
    skeleton.Shared(0).player = 5;
    Kernels().evaluatePose(&skeleton.Instance(), skeleton.Buffer(), Frame);
    // x falls back to 0 with the base layer gone, while clip A still supplies y = 2.
    ExpectNear(skeleton.worldMatrices[0], Local(1, 1, 0, 0, 2), 1e-5f, "without base layer");
}

// The child's expected scale comes from multiplying both factors into both axes: 2 * 1.5 * 2 = 6
// for x and 1 * 1.5 * 2 = 3 for y.
TEST_P(PoseEvaluationTest, HostGetsWorldMatricesAndTheBufferSkinningMatrices)
{
    SkeletonFixture skeleton(2);
    skeleton.Bone(0).setup[4] = 90;
    skeleton.Bone(0).setup[5] = 10;
    skeleton.Bone(1).setup[5] = 1;
    skeleton.Bone(1).setup[2] = 2;
    skeleton.Bone(1).scaleFactor1 = 1.5f;
    skeleton.Bone(1).scaleFactor2 = 2;
    skeleton.Bone(1).bindMatrix = Matrix3{{1, 0, 0, 0, 1, 0, 0, 5, 1}};
    AnimatedInstance& instance = skeleton.Instance();
    instance.rootMatrix = Matrix3{{2, 0, 0, 0, 2, 0, 100, 0, 1}};

    Kernels().evaluatePose(&instance, skeleton.Buffer(), Frame);

    // World matrices leave out instance.rootMatrix. The root bone's world is just its local pose,
    // rotated 90 degrees at x = 10.
    Matrix3 parent = Local(1, 1, 90, 10, 0);
    // World matrices chain as parent times local. With Multiply's layout, this applies the child's
    // local matrix first.
    Matrix3 child = Multiply(parent, Local(6, 3, 0, 1, 0));
    ExpectNear(skeleton.worldMatrices[0], parent, 1e-5f, "root world");
    ExpectNear(skeleton.worldMatrices[1], child, 1e-5f, "child world");
    // The buffer gets rootMatrix * world * bindMatrix per bone. The looser tolerance allows for
    // the longer product.
    ExpectNear(skeleton.Buffer()[1],
               Multiply(Multiply(instance.rootMatrix, child), skeleton.Bone(1).bindMatrix),
               1e-4f,
               "child skinning");
}

TEST_P(PoseEvaluationTest, MirroredBranchFlipsItsXAxisOnce)
{
    SkeletonFixture skeleton(4);
    AnimatedInstance& instance = skeleton.Instance();
    instance.mirrorGroup = 3;
    skeleton.Bone(0).group = 3; // root of the branch: flips
    skeleton.Bone(1).group = 3; // same group as its parent: inherits the flip only
    skeleton.Bone(2).group = 0; // leaves the group
    skeleton.Bone(3).group = 3; // enters it again: flips again
    skeleton.Bone(0).setup[5] = 4;

    Kernels().evaluatePose(&instance, skeleton.Buffer(), Frame);

    // The flip negates only the bone's x axis column. Its translation (4, 0) stays as it was. The
    // zero tolerance below demands exact values.
    Matrix3 flipped = Matrix3{{-1, 0, 0, 0, 1, 0, 4, 0, 1}};
    ExpectNear(skeleton.worldMatrices[0], flipped, 0, "root");
    ExpectNear(skeleton.worldMatrices[1], flipped, 0, "child");
    ExpectNear(skeleton.worldMatrices[2], flipped, 0, "outside the group");
    ExpectNear(skeleton.worldMatrices[3], Matrix3{{1, 0, 0, 0, 1, 0, 4, 0, 1}}, 0, "flipped back");
}

// Every spring field is nonzero, velocities included, so a single step is sure to move the bone
// away from its unsprung pose.
void GiveSpring(BoneRecord& bone)
{
    bone.spring = 1;
    bone.springLength = 2;
    bone.springLimit[0] = bone.springLimit[1] = 5;
    bone.springStiffness = 40;
    bone.springDamping = 6;
    bone.springAngleLimit = 80;
    bone.springAngularStiffness = 40;
    bone.springAngularDamping = 6;
    bone.springVelocity[0] = 3;
    bone.springVelocity[1] = 1;
    bone.springAngularVelocity = 20;
}

TEST_P(PoseEvaluationTest, MirroredBonesSwingTheirSpringsMirrored)
{
    SkeletonFixture sprung(2);
    SkeletonFixture still(2);
    for (SkeletonFixture* skeleton : {&sprung, &still})
    {
        skeleton->Instance().mirrorGroup = 1;
        skeleton->Bone(0).group = skeleton->Bone(1).group = 1;
        skeleton->Bone(0).setup[4] = 30;
        skeleton->Bone(1).setup[5] = 2;
    }
    GiveSpring(sprung.Bone(0));
    GiveSpring(sprung.Bone(1));
    // The copies are taken before evaluatePose advances the spring state in the records. Stepping
    // the copies by hand then replays exactly the step the kernel took.
    BoneRecord rootSpring = sprung.Bone(0);
    BoneRecord childSpring = sprung.Bone(1);

    Kernels().evaluatePose(&sprung.Instance(), sprung.Buffer(), Frame);
    Kernels().evaluatePose(&still.Instance(), still.Buffer(), Frame);

    // Each bone is the unsprung one swung by one mirrored spring step, and the
    // child hangs from its parent's swung matrix.
    Matrix3 root = still.worldMatrices[0];
    // Both bones sit in the instance's mirror group, so the hand-made step uses mirror sign -1.
    Kernels().simulateSpringBone(&rootSpring, &root, Frame, -1);
    // Bitwise equality requires evaluatePose to use this very spring step for the root.
    EXPECT_TRUE(SameBits(sprung.worldMatrices[0], root));
    EXPECT_FALSE(SameBits(sprung.worldMatrices[0], still.worldMatrices[0]));
    // The child's local offset of x = 2, hung from the root's already swung matrix.
    Matrix3 child = Multiply(root, Matrix3{{1, 0, 0, 0, 1, 0, 2, 0, 1}});
    Kernels().simulateSpringBone(&childSpring, &child, Frame, -1);
    ExpectNear(sprung.worldMatrices[1], child, 1e-5f, "child");
}

TEST_P(PoseEvaluationTest, SpringSettlesBackOnTheBone)
{
    SkeletonFixture skeleton(1);
    skeleton.Bone(0).setup[4] = 20;
    skeleton.Bone(0).setup[5] = 3;
    Kernels().evaluatePose(&skeleton.Instance(), skeleton.Buffer(), Frame);
    Matrix3 unsprung = skeleton.worldMatrices[0];

    // Spring 0: nothing moves, not even the spring's state.
    BoneRecord& bone = skeleton.Bone(0);
    GiveSpring(bone);
    bone.spring = 0;
    // The whole record is copied so the check below can see that no spring field changed while
    // spring is 0.
    BoneRecord before = bone;
    Kernels().evaluatePose(&skeleton.Instance(), skeleton.Buffer(), Frame);
    EXPECT_TRUE(SameBits(skeleton.worldMatrices[0], unsprung));
    EXPECT_EQ(std::memcmp(&bone, &before, sizeof(bone)), 0);

    bone.spring = 1;
    Kernels().evaluatePose(&skeleton.Instance(), skeleton.Buffer(), Frame);
    EXPECT_FALSE(SameBits(skeleton.worldMatrices[0], unsprung));
    // After one step, continuity is 1: the spring counts as running.
    EXPECT_EQ(bone.springContinuity, 1.0f);
    // Six hundred steps of one frame each are enough for the damped spring to come to rest.
    for (int step = 0; step < 600; ++step)
        Kernels().evaluatePose(&skeleton.Instance(), skeleton.Buffer(), Frame);
    // The spring point ends on the bone's world translation, the third column of the unsprung
    // matrix.
    EXPECT_NEAR(bone.springPoint[0], unsprung.m[6], 1e-4);
    EXPECT_NEAR(bone.springPoint[1], unsprung.m[7], 1e-4);
    ExpectNear(skeleton.worldMatrices[0], unsprung, 1e-4f, "settled");
}

// One step by hand: the point moves right and is held at its limit, the tip
// leans 14.036 degrees, half of which the angular step takes; mirrored, both the
// swing and the offset turn the other way.
TEST_P(PoseEvaluationTest, SpringStepSwingsTowardsThePoint)
{
    for (float mirrorSign : {1.0f, -1.0f})
    {
        BoneRecord bone{};
        bone.spring = 1;
        bone.springLength = 1;
        bone.springLimit[0] = 0.25f;
        bone.springLimit[1] = 5;
        bone.springVelocity[0] = 1;
        bone.springAngleLimit = 80;
        bone.springAngularStiffness = 2;
        Matrix3 matrix = IdentityMatrix();
        // With dt 0.5, velocity 1 would carry the point to 0.5. The x limit of 0.25 holds it at
        // 0.25.
        Kernels().simulateSpringBone(&bone, &matrix, 0.5f, mirrorSign);

        float lean = std::atan2(0.25f, 1.0f) / Radians;
        EXPECT_NEAR(bone.springPoint[0], 0.25f, 1e-6);
        // Angular stiffness 2 times the lean times dt 0.5 gives a velocity of exactly the lean.
        EXPECT_NEAR(bone.springAngularVelocity, lean, 1e-3);
        // The angle then advances by that velocity times dt 0.5.
        EXPECT_NEAR(bone.springAngle, lean * 0.5f, 1e-3);
        float rho = lean * 0.5f * mirrorSign * Radians;
        // Column-major rotation by rho with the x axis column (cos, -sin). The offset 0.25 flips
        // sign with the mirror.
        Matrix3 expected{{std::cos(rho), -std::sin(rho), 0, std::sin(rho), std::cos(rho), 0, 0.25f * mirrorSign, 0, 1}};
        ExpectNear(matrix, expected, 1e-4f, mirrorSign > 0 ? "plain" : "mirrored");
    }
}

// The angle keeps (1 - continuity) of itself: a restarted spring keeps its angle for
// the step, a running one starts each step from 0 and carries only its velocity.
TEST_P(PoseEvaluationTest, SpringAngleRestartsFromZeroOnceRunning)
{
    struct Case
    {
        float continuity;
        float angle;
    };
    // No angular velocity or stiffness is given, so only the carried angle shows. 50 * (1 -
    // continuity) gives 50, 0 and 25.
    for (Case c : {Case{0, 50}, Case{1, 0}, Case{0.5f, 25}})
    {
        BoneRecord bone{};
        bone.spring = 1;
        bone.springLength = 1;
        bone.springAngleLimit = 80;
        bone.springAngle = 50;
        bone.springContinuity = c.continuity;
        Matrix3 matrix = IdentityMatrix();
        Kernels().simulateSpringBone(&bone, &matrix, Frame, 1);
        EXPECT_EQ(bone.springAngle, c.angle) << "continuity " << c.continuity;
        // Every step leaves continuity at 1, whatever it was before.
        EXPECT_EQ(bone.springContinuity, 1.0f);
    }
}

TEST_P(PoseEvaluationTest, BonesWithIndexesOutOfRangeAreSkipped)
{
    SkeletonFixture skeleton(5);
    // All nine entries are 7, a matrix no pose here produces. Each skipped bone must still hold it
    // bit for bit afterwards.
    Matrix3 marker{{7, 7, 7, 7, 7, 7, 7, 7, 7}};
    for (int b = 0; b < 5; ++b)
        skeleton.Buffer()[b] = marker;
    skeleton.Bone(1).parent = 1;  // not below its own index
    skeleton.Bone(2).parent = -2; // negative but not a root
    Constant(skeleton.ClipA(3), 5, 1);
    skeleton.Bone(3).player = 4; // no such player
    Constant(skeleton.ClipA(4), 5, 1);
    skeleton.Bone(4).parent = 0;
    skeleton.Bone(4).baseSet = -1; // no such shared set

    Kernels().evaluatePose(&skeleton.Instance(), skeleton.Buffer(), Frame);

    // Bone 0, a proper root with nothing animated, must still evaluate to the exact identity.
    ExpectNear(skeleton.worldMatrices[0], IdentityMatrix(), 0, "valid root");
    for (int b = 1; b < 5; ++b)
        EXPECT_TRUE(SameBits(skeleton.worldMatrices[b], marker)) << "bone " << b;
}

// Enough bones for several batches and a part-filled last one in either build,
// every bone a step further along x than its parent: clip A moves the odd bones
// by 2, the setup pose the even ones by 1.
TEST_P(PoseEvaluationTest, ChainRunsThroughEveryBoneOfALongSkeleton)
{
    constexpr int BoneCount = 19;
    SkeletonFixture skeleton(BoneCount);
    for (int b = 0; b < BoneCount; ++b)
    {
        skeleton.Bone(b).setup[5] = 1;
        if (b % 2 == 1)
            Constant(skeleton.ClipA(b), 5, 2);
    }

    Kernels().evaluatePose(&skeleton.Instance(), skeleton.Buffer(), Frame);

    float x = 0;
    for (int b = 0; b < BoneCount; ++b)
    {
        // The running x counts the steps: bone 0 at 1, bone 1 at 1 + 2 = 3, bone 2 at 4, and so
        // on. Any break in the parent chain would shift every bone after it.
        x += b % 2 == 1 ? 2.0f : 1.0f;
        ExpectNear(skeleton.worldMatrices[b], Local(1, 1, 0, x, 0), 0, "chained bone");
    }
}

// Registers each test here to run once for each kernel build.
QV_INSTANTIATE_FOR_BOTH_BUILDS(PoseEvaluationTest);

} // namespace
} // namespace Quorvale::Kernels::Testing
