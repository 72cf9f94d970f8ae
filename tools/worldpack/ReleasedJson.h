// ReleasedJson: a JSON tree let go of without memory. nlohmann's json frees a tree through
// a stack it allocates as its destructor runs, so a tree let go of where memory has run
// out (as an exception for it unwinds, or after one was caught) would end the process.
// ReleasedJson measures the tree and takes the room to take it apart first, in a step that
// may fail, and then takes it apart leaf by leaf; where that room cannot be had, the tree
// is kept for the process's life instead, which is ending for want of memory.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace Quorvale::Tools {

class ReleasedJson
{
public:
    using Json = nlohmann::json;

    ReleasedJson() = default;
    ReleasedJson(const ReleasedJson&) = delete;
    ReleasedJson& operator=(const ReleasedJson&) = delete;
    ~ReleasedJson() { Release(value); }

    Json value;

    // Empties value (null after it) without a destructor that needs memory.
    static void Release(Json& value) noexcept
    {
        if (!value.is_structured())
            return;
        try
        {
            std::vector<Json> parts;
            parts.reserve(CountNodes(value));
            // Breadth first, in parts itself: each container's children move in after it
            // (into room already taken), and the container is left empty.
            parts.push_back(std::move(value));
            for (size_t i = 0; i < parts.size(); ++i)
            {
                Json& node = parts[i];
                if (node.is_array())
                {
                    for (Json& child : node)
                        parts.push_back(std::move(child));
                    node.get_ref<Json::array_t&>().clear();
                }
                else if (node.is_object())
                {
                    for (auto& member : node.items())
                        parts.push_back(std::move(member.value()));
                    node.get_ref<Json::object_t&>().clear();
                }
            }
            // Each part is a scalar or an empty container now: freed without memory.
        }
        catch (...)
        {
            Keep(std::move(value));
        }
    }

private:
    // The nodes of the tree, value's own included.
    static size_t CountNodes(const Json& value)
    {
        std::vector<const Json*> pending{&value};
        size_t count = 0;
        while (!pending.empty())
        {
            const Json* node = pending.back();
            pending.pop_back();
            ++count;
            if (node->is_structured())
                for (const Json& child : *node)
                    pending.push_back(&child);
        }
        return count;
    }

    // Room that is never torn down for the few trees a process short of memory lets go
    // of; a json's move leaves behind what is freed without memory. Past that room a tree
    // is moved into a json whose destructor never runs: its memory is lost rather than
    // freed through a destructor that needs more, and the process still ends as it chose.
    static void Keep(Json&& tree) noexcept
    {
        constexpr size_t kKept = 8;
        alignas(Json) static unsigned char kept[kKept][sizeof(Json)];
        static size_t used = 0;
        alignas(Json) unsigned char lost[sizeof(Json)];
        new (used < kKept ? kept[used++] : lost) Json(std::move(tree));
    }
};

} // namespace Quorvale::Tools
