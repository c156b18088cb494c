#!/usr/bin/env python3
"""Turns the enumeration declaration file into C++.

    gen_enums.py DECLARATIONS OUTPUT_ROOT

writes, under OUTPUT_ROOT/classes: enum_types.h (the enumerations in their unit namespaces,
their set types, the names also known globally), enum_traits.h (the constant type information
of each type) and enum_types.cpp (the type information behind EnumTypeInfo<E>() and the list
of all types).
A file is only rewritten when its text changes, so an unchanged declaration file never makes
the tree rebuild. Every mistake in the declarations stops the run with the file name, the line
and what is wrong; nothing is written then.
"""

import os
import re
import sys

MAX_VALUES = 256

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")
TYPE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)?$")

# Words the generated C++ cannot use as names.
CPP_RESERVED = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
    # Qt's keyword macros
    "emit", "signals", "slots", "foreach", "forever",
}

PREFIX_ATTRIBUTE = "EnumPrefixAttribute"
CAPTION_ATTRIBUTE = "EnumCaptionAttribute"


class DeclError(Exception):
    pass


class Attribute:
    def __init__(self, name, text, ordinal):
        self.name = name
        self.text = text      # the value as text: strings unquoted, numbers and Booleans as written
        self.ordinal = ordinal  # the value it follows, -1 for the type's own


class EnumType:
    def __init__(self, unit, name, line):
        self.unit = unit
        self.name = name          # as the system knows it, "TOuter.TInner" for nested types
        self.line = line
        self.prefix = None        # None: no prefix attribute
        self.set_name = None
        self.local = False
        self.values = []          # value names, ordinal order
        self.captions = []        # declared captions, ordinal order from 0
        self.attributes = []      # type and value attributes other than prefix and captions
        self.exported = False

    @property
    def cpp_name(self):
        return self.name.split(".")[-1]

    @property
    def nested(self):
        return "." in self.name


def split_fields(text, where):
    """Splits a line into words and quoted texts; a '#' outside quotes ends the line."""
    fields = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c in " \t":
            i += 1
        elif c == "#":
            break
        elif c == '"':
            i += 1
            out = []
            while True:
                if i >= n:
                    raise DeclError(f"{where}: text without closing quote")
                c = text[i]
                if c == "\\":
                    if i + 1 >= n or text[i + 1] not in '"\\':
                        raise DeclError(f"{where}: only \\\" and \\\\ may follow a backslash")
                    out.append(text[i + 1])
                    i += 2
                elif c == '"':
                    i += 1
                    break
                else:
                    out.append(c)
                    i += 1
            if i < n and text[i] not in " \t#":
                raise DeclError(f"{where}: a closing quote must end its field")
            fields.append(("text", "".join(out)))
        else:
            j = i
            while j < n and text[j] not in " \t\"#":
                j += 1
            if j < n and text[j] == '"':
                raise DeclError(f"{where}: a quote inside a word")
            fields.append(("word", text[i:j]))
            i = j
    return fields


def attribute_value(field, where):
    kind, value = field
    if kind == "text":
        return value
    if value in ("true", "false") or re.fullmatch(r"-?[0-9]+", value):
        return value
    raise DeclError(f"{where}: an attribute value is a quoted text, a whole number, true or false")


def parse(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    types = []
    unit = None
    current = None
    for number, raw in enumerate(lines, 1):
        where = f"{path}:{number}"
        if "\t" in raw[: len(raw) - len(raw.lstrip())]:
            raise DeclError(f"{where}: indent with spaces, not tabs")
        fields = split_fields(raw, where)
        if not fields:
            continue
        indent = len(raw) - len(raw.lstrip(" "))
        head_kind, head = fields[0]
        if indent == 0:
            if head_kind != "word":
                raise DeclError(f"{where}: a line starts with unit or enum")
            if head == "unit":
                if len(fields) != 2 or fields[1][0] != "word" or not IDENT.match(fields[1][1]):
                    raise DeclError(f"{where}: unit takes one name")
                unit = fields[1][1]
                current = None
            elif head == "enum":
                if unit is None:
                    raise DeclError(f"{where}: enum before the first unit line")
                if len(fields) < 2 or fields[1][0] != "word" or not TYPE_NAME.match(fields[1][1]):
                    raise DeclError(f"{where}: enum takes a type name")
                current = EnumType(unit, fields[1][1], number)
                rest = fields[2:]
                while rest:
                    key = rest[0]
                    if key == ("word", "prefix"):
                        if len(rest) < 2 or rest[1][0] != "text":
                            raise DeclError(f"{where}: prefix takes a quoted text")
                        if current.prefix is not None:
                            raise DeclError(f"{where}: a second prefix")
                        current.prefix = rest[1][1]
                        rest = rest[2:]
                    elif key == ("word", "set"):
                        if len(rest) < 2 or rest[1][0] != "word" or not IDENT.match(rest[1][1]):
                            raise DeclError(f"{where}: set takes a type name")
                        current.set_name = rest[1][1]
                        rest = rest[2:]
                    elif key == ("word", "local"):
                        current.local = True
                        rest = rest[1:]
                    else:
                        raise DeclError(f"{where}: unknown word {key[1]!r} after the type name")
                types.append(current)
            else:
                raise DeclError(f"{where}: a line starts with unit or enum, not {head!r}")
            continue
        if current is None:
            raise DeclError(f"{where}: an indented line outside a type")
        if head_kind == "word" and head.startswith("@"):
            name = head[1:]
            if not IDENT.match(name):
                raise DeclError(f"{where}: {head!r} is no attribute name")
            if name in (PREFIX_ATTRIBUTE, CAPTION_ATTRIBUTE):
                raise DeclError(f"{where}: prefix and captions are written on the enum and value lines")
            if len(fields) != 2:
                raise DeclError(f"{where}: an attribute takes one value")
            if indent == 2 and current.values:
                raise DeclError(f"{where}: a type attribute after the first value; indent it to belong to the value")
            if indent == 4 and not current.values:
                raise DeclError(f"{where}: a value attribute before the first value")
            if indent not in (2, 4):
                raise DeclError(f"{where}: attributes are indented by 2 (type) or 4 (value)")
            current.attributes.append(
                Attribute(name, attribute_value(fields[1], where), len(current.values) - 1 if indent == 4 else -1))
            continue
        if indent != 2:
            raise DeclError(f"{where}: values are indented by 2")
        if head_kind != "word" or not IDENT.match(head):
            raise DeclError(f"{where}: {head!r} is no value name")
        if len(fields) > 2 or (len(fields) == 2 and fields[1][0] != "text"):
            raise DeclError(f"{where}: a value takes at most one quoted caption")
        if head in CPP_RESERVED:
            raise DeclError(f"{where}: {head!r} cannot be a C++ name")
        if len(fields) == 2:
            if len(current.captions) != len(current.values):
                raise DeclError(
                    f"{where}: {head} has a caption although an earlier value has none; captions "
                    "belong to the values by position")
            current.captions.append(fields[1][1])
        current.values.append(head)
    return types


def check(types, path):
    seen_types = {}
    unit_names = {}
    for t in types:
        where = f"{path}:{t.line}"
        key = (t.unit, t.cpp_name)
        if key in seen_types:
            raise DeclError(f"{where}: {t.name} is declared twice in unit {t.unit}")
        seen_types[key] = t
        if not t.values:
            raise DeclError(f"{where}: {t.name} has no values")
        if len(t.values) > MAX_VALUES:
            raise DeclError(f"{where}: {t.name} has more than {MAX_VALUES} values")
        if t.cpp_name in CPP_RESERVED:
            raise DeclError(f"{where}: {t.name} cannot be a C++ name")
        names = unit_names.setdefault(t.unit, {})
        for n in [t.cpp_name] + ([t.set_name] if t.set_name else []) + t.values:
            if n in names:
                raise DeclError(f"{where}: {n} is declared twice in unit {t.unit} ({names[n]})")
            names[n] = t.name
        prefix = t.prefix or ""
        folded = {}
        for v in t.values:
            # A key is only found again when the name really begins with the prefix.
            if not v.startswith(prefix):
                raise DeclError(f"{where}: {v} does not begin with the prefix {prefix!r} of {t.name}")
            if len(v) == len(prefix):
                raise DeclError(f"{where}: {v} would have an empty key")
            k = v[len(prefix):].lower()
            if k in folded:
                raise DeclError(
                    f"{where}: the keys of {folded[k]} and {v} differ only in letter case, so a "
                    "look-up that ignores case could not tell them apart")
            folded[k] = v
    units = {t.unit for t in types}
    for t in types:
        for n in [t.cpp_name] + t.values:
            if n in units:
                raise DeclError(f"{path}:{t.line}: {n} is also the name of a unit")


def mark_exports(types):
    """A type is also declared in the global namespace when neither its names nor its values
    occur in another unit; the others are reached through their unit."""
    count = {}
    for t in types:
        for n in {t.cpp_name, *([t.set_name] if t.set_name else []), *t.values}:
            count[n] = count.get(n, 0) + 1
    for t in types:
        names = [t.cpp_name] + ([t.set_name] if t.set_name else []) + t.values
        t.exported = not t.local and not t.nested and all(count[n] == 1 for n in names)


def cpp_string(text):
    out = ['"']
    for c in text:
        if c == '"':
            out.append('\\"')
        elif c == "\\":
            out.append("\\\\")
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append("\\x%02x\"\"" % ord(c))
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def qualified(t):
    return f"{t.unit}::{t.cpp_name}"


def attribute_list(t):
    """The type's attributes in declaration order: the prefix first, each caption followed by
    the attributes declared after its value."""
    items = []
    if t.prefix is not None:
        items.append(("Prefix", PREFIX_ATTRIBUTE, t.prefix, -1))
    items.extend(("Other", a.name, a.text, -1) for a in t.attributes if a.ordinal < 0)
    for ordinal in range(len(t.values)):
        if ordinal < len(t.captions):
            items.append(("Caption", CAPTION_ATTRIBUTE, t.captions[ordinal], ordinal))
        items.extend(("Other", a.name, a.text, ordinal) for a in t.attributes if a.ordinal == ordinal)
    return items


def types_header(types, source):
    out = []
    w = out.append
    w(f"// Generated by scripts/gen_enums.py from {source}; edit that file, not this one.")
    w("#pragma once")
    w('#include "classes/enums/enum_rtti.h"')
    w("")
    unit = None
    for t in types:
        if t.unit != unit:
            if unit is not None:
                w(f"}}  // namespace {unit}")
                w("")
            unit = t.unit
            w(f"namespace {unit} {{")
        w(f"enum {t.cpp_name} : int {{ {', '.join(t.values)} }};")
        if t.set_name:
            w(f"using {t.set_name} = TSet<{t.cpp_name}>;")
    if unit is not None:
        w(f"}}  // namespace {unit}")
    w("")
    w("// Types whose names occur in one unit only are also known without their unit.")
    for t in types:
        if t.exported:
            w(f"using {qualified(t)};")
            if t.set_name:
                w(f"using {t.unit}::{t.set_name};")
            w(f"using enum {qualified(t)};")
    w("")
    for t in types:
        q = qualified(t)
        w(f"template <> inline constexpr int EnumValueCount<{q}> = {len(t.values)};")
        w(f"template <> const TEnumTypeInfo& EnumTypeInfo<{q}>() noexcept;")
    w("")
    return "\n".join(out)


def traits_header(types, source):
    out = []
    w = out.append
    w(f"// Generated by scripts/gen_enums.py from {source}; edit that file, not this one.")
    w("// The constant type information of every declared enumeration. It is large: include it")
    w("// only where the data is needed at compile time; the conversions reach it through")
    w("// EnumTypeInfo<E>().")
    w("#pragma once")
    w('#include "classes/enums/enum_types.h"')
    w("")
    for t in types:
        q = qualified(t)
        n = len(t.values)
        attrs = attribute_list(t)
        w("template <>")
        w(f"struct TEnumTraits<{q}> {{")
        w(f"    static constexpr int Count = {n};")
        w(f"    static constexpr bool HasPrefix = {'true' if t.prefix is not None else 'false'};")
        w(f"    static constexpr std::string_view Prefix = {cpp_string(t.prefix or '')};")
        w(f"    static constexpr std::array<std::string_view, {n}> Names{{")
        for v in t.values:
            w(f"        {cpp_string(v)},")
        w("    };")
        w(f"    static constexpr std::array<std::string_view, {len(t.captions)}> Captions{{")
        for c in t.captions:
            w(f"        {cpp_string(c)},")
        w("    };")
        w(f"    static constexpr std::array<TEnumAttribute, {len(attrs)}> Attributes{{{{")
        for kind, name, text, ordinal in attrs:
            w(f"        {{TEnumAttributeKind::{kind}, {cpp_string(name)}, {cpp_string(text)}, {ordinal}}},")
        w("    }};")
        w(f"    static constexpr TEnumTypeInfo Info{{{cpp_string(t.name)}, {cpp_string(t.unit)}, Names, "
          f"Attributes, {cpp_string(t.set_name or '')}}};")
        w("};")
    w("")
    return "\n".join(out)


def source_file(types, source):
    out = []
    w = out.append
    w(f"// Generated by scripts/gen_enums.py from {source}; edit that file, not this one.")
    w('#include "classes/enums/enum_traits.h"')
    w("")
    for t in types:
        q = qualified(t)
        w(f"template <> const TEnumTypeInfo& EnumTypeInfo<{q}>() noexcept {{ return TEnumTraits<{q}>::Info; }}")
    w("")
    w("namespace {")
    w("constexpr const TEnumTypeInfo* kEnumTypes[] = {")
    for t in types:
        w(f"    &TEnumTraits<{qualified(t)}>::Info,")
    w("};")
    w("}  // namespace")
    w("")
    w("std::span<const TEnumTypeInfo* const> AllEnumTypes() noexcept")
    w("{")
    w("    return kEnumTypes;")
    w("}")
    w("")
    w("const TEnumTypeInfo* FindEnumType(std::string_view iUnit, std::string_view iName) noexcept")
    w("{")
    w("    for (const TEnumTypeInfo* type : kEnumTypes)")
    w("        if (type->Unit == iUnit && type->Name == iName)")
    w("            return type;")
    w("    return nullptr;")
    w("}")
    w("")
    return "\n".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    decl, root = argv[1], argv[2]
    try:
        types = parse(decl)
        check(types, decl)
    except DeclError as e:
        print(f"gen_enums: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"gen_enums: {decl}: {e.strerror}", file=sys.stderr)
        return 1
    mark_exports(types)
    source = "src/classes/enums/enum_types.decl"
    write_if_changed(os.path.join(root, "classes", "enums", "enum_types.h"), types_header(types, source))
    write_if_changed(os.path.join(root, "classes", "enums", "enum_traits.h"), traits_header(types, source))
    write_if_changed(os.path.join(root, "classes", "enums", "enum_types.cpp"), source_file(types, source))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
