// The parse result records: each owner keeps its texts and containers and points the
// host-readable fields at them. The owners live on the heap and never move, so the
// pointers stay valid until the result is freed.
#include "script/ParseResults.h"

#include <utility>

namespace Quorvale {

ScriptAttribute::ScriptAttribute(std::string attributeName, std::string attributeArguments)
    : ScriptAttributeRecord{}
    , nameText(std::move(attributeName))
    , argumentsText(std::move(attributeArguments))
{
    name = nameText.c_str();
    arguments = argumentsText.c_str();
}

ScriptField::ScriptField(std::string fieldName)
    : ScriptFieldRecord{}
    , nameText(std::move(fieldName))
{
    name = nameText.c_str();
    typeName = typeNameText.c_str();
}

void ScriptField::SetTypeName(std::string type)
{
    typeNameText = std::move(type);
    typeName = typeNameText.c_str();
}

void ScriptField::SetDefaultText(std::string text)
{
    defaultText = std::move(text);
    defaultValue.bits = 0;
    if (!defaultText.empty())
        defaultValue.text = defaultText.c_str();
}

void ScriptField::AddAttribute(std::unique_ptr<ScriptAttribute> attribute)
{
    attributeList.push_back(attribute.get());
    ownedAttributes.push_back(std::move(attribute));
    attributes = attributeList.data();
    attributeCount = int32_t(attributeList.size());
}

ParseResults::ParseResults()
    : ParseResultsRecord{}
{
    returnOffset = -1;
}

void ParseResults::Publish()
{
    fieldList.clear();
    for (auto& [fieldName, field] : fieldsByName)
        fieldList.push_back(field.get());
    attributeList.clear();
    for (auto& attribute : scriptAttributes)
        attributeList.push_back(attribute.get());
    dependencyList.clear();
    for (const std::string& dependency : dependencyNames)
        dependencyList.push_back(dependency.c_str());

    fields = fieldList.data();
    fieldCount = int32_t(fieldList.size());
    attributes = attributeList.data();
    attributeCount = int32_t(attributeList.size());
    dependencies = dependencyList.data();
    dependencyCount = int32_t(dependencyList.size());
}

} // namespace Quorvale
