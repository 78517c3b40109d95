#!/usr/bin/python3
"""Checks a launcher .exe with an independent PE parser (Debian's python3-pefile).

    check_pe.py EXE --template TEMPLATE [--signed ORIGINAL_SIZE] [--expect KEY=VALUE]...
                [--manifest FILE] [--execution-level LEVEL]

Confirms that the launcher keeps the template's header settings and sections, that the
sections follow one another without gaps in memory and in the file,
that nothing but a certificate table follows the last section, that SizeOfImage, every
data directory and the resource tree fit the sections, that the resources are the
launcher's (manifest, version information, icon group of seven, all language neutral),
that the version strings are those given with --expect, and that the stored PE checksum
equals the one pefile computes. With --manifest, the manifest resource is that file's
bytes; with --execution-level, Python's own XML parser finds that requestedExecutionLevel
in it (or none, for "none"). Prints one line per problem and exits 1 when there is
any, else prints "ok" and exits 0.
"""
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def main(argv):
    path, template_path, signed_size, expected = argv[1], None, None, {}
    manifest_path, execution_level = None, None
    rest = argv[2:]
    while rest:
        if rest[0] == "--template":
            template_path = rest[1]
        elif rest[0] == "--signed":
            signed_size = int(rest[1])
        elif rest[0] == "--manifest":
            manifest_path = rest[1]
        elif rest[0] == "--execution-level":
            execution_level = rest[1]
        elif rest[0] == "--expect":
            key, _, value = rest[1].partition("=")
            expected[key] = value
        else:
            raise SystemExit("unknown argument " + rest[0])
        rest = rest[2:]

    problems = []
    data = open(path, "rb").read()
    pe = pefile.PE(data=data)
    opt = pe.OPTIONAL_HEADER
    for warning in pe.get_warnings():
        problems.append("pefile: " + warning)

    sections = pe.sections
    names = [s.Name.rstrip(b"\0").decode() for s in sections]
    if names[-2:] != [".rsrc", ".payload"]:
        problems.append("sections end with %s, not .rsrc and .payload" % names[-2:])
    if ".onefile" not in names:
        problems.append("no .onefile section (image descriptor)")
    for before, after in zip(sections, sections[1:]):
        if after.VirtualAddress != align(before.VirtualAddress + before.Misc_VirtualSize, opt.SectionAlignment):
            problems.append("section %s does not follow %s in memory" % (after.Name, before.Name))
    with_data = [s for s in sections if s.SizeOfRawData]
    if with_data[0].PointerToRawData != opt.SizeOfHeaders:
        problems.append("first section data not right after the headers")
    for before, after in zip(with_data, with_data[1:]):
        if after.PointerToRawData != before.PointerToRawData + before.SizeOfRawData:
            problems.append("section %s does not follow %s in the file" % (after.Name, before.Name))
    for s in sections:
        if s.PointerToRawData % opt.FileAlignment or s.SizeOfRawData % opt.FileAlignment:
            problems.append("section %s not on the file alignment" % s.Name)
    end_of_sections = with_data[-1].PointerToRawData + with_data[-1].SizeOfRawData
    last = sections[-1]
    if opt.SizeOfImage != align(last.VirtualAddress + last.Misc_VirtualSize, opt.SectionAlignment):
        problems.append("SizeOfImage 0x%x does not end at the last section" % opt.SizeOfImage)

    # Everything the template's linker set stays, but for what two more sections change.
    template = pefile.PE(template_path)
    changed = {"NumberOfSections", "SizeOfImage", "SizeOfInitializedData", "CheckSum"}
    for header, original in ((pe.FILE_HEADER, template.FILE_HEADER), (opt, template.OPTIONAL_HEADER)):
        for field in original.__keys__:
            field = field[0]
            if field not in changed and getattr(header, field) != getattr(original, field):
                problems.append("%s changed from the template's 0x%x to 0x%x" % (
                    field, getattr(original, field), getattr(header, field)))
    if len(sections) != len(template.sections) + 2:
        problems.append("%d sections, the template's %d and two" % (len(sections), len(template.sections)))
    for s, t in zip(sections, template.sections):
        if s.__pack__() != t.__pack__() or s.get_data() != t.get_data() and s.Name != b".onefile":
            problems.append("section %s differs from the template's" % s.Name)
    added = sections[-2].SizeOfRawData + sections[-1].SizeOfRawData
    if opt.SizeOfInitializedData != template.OPTIONAL_HEADER.SizeOfInitializedData + added:
        problems.append("SizeOfInitializedData 0x%x is not the template's plus the new sections'" %
                        opt.SizeOfInitializedData)
    for index, (directory, original) in enumerate(zip(opt.DATA_DIRECTORY, template.OPTIONAL_HEADER.DATA_DIRECTORY)):
        if index in (pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"],
                     pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]):
            continue
        if (directory.VirtualAddress, directory.Size) != (original.VirtualAddress, original.Size):
            problems.append("data directory %s differs from the template's" % directory.name)
    for s in (sections[-2], sections[-1]):
        if s.Characteristics != 0x40000040:
            problems.append("section %s is not read-only initialised data" % s.Name)

    security = opt.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    if signed_size is None:
        if len(data) != end_of_sections:
            problems.append("%d bytes after the last section" % (len(data) - end_of_sections))
        if security.VirtualAddress or security.Size:
            problems.append("certificate table in an unsigned image")
    else:
        if end_of_sections != signed_size:
            problems.append("signing moved the sections")
        if security.VirtualAddress != signed_size or security.VirtualAddress + security.Size != len(data):
            problems.append("the certificate table is not exactly what follows the image")

    for index, directory in enumerate(opt.DATA_DIRECTORY):
        if index == pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"] or not directory.Size:
            continue
        home = [s for s in sections if s.VirtualAddress <= directory.VirtualAddress and
                directory.VirtualAddress + directory.Size <= s.VirtualAddress + s.Misc_VirtualSize]
        if not home:
            problems.append("data directory %s lies in no section" % directory.name)
    resource = opt.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]]
    rsrc = sections[-2]
    if resource.VirtualAddress != rsrc.VirtualAddress or resource.Size != rsrc.Misc_VirtualSize:
        problems.append("the resource directory is not the .rsrc section")

    tree = {}
    manifest = None
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in root.entries if root else []:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                tree[(kind.id, name.id)] = language.id
                if kind.id == RT_MANIFEST:
                    manifest = pe.get_data(entry.OffsetToData, entry.Size)
                if not (rsrc.VirtualAddress <= entry.OffsetToData and
                        entry.OffsetToData + entry.Size <= rsrc.VirtualAddress + rsrc.Misc_VirtualSize):
                    problems.append("resource %d/%d data outside .rsrc" % (kind.id, name.id))
    wanted = [(RT_ICON, i) for i in range(1, 8)] + [(RT_GROUP_ICON, 1), (RT_VERSION, 1), (RT_MANIFEST, 1)]
    if sorted(tree) != wanted:
        problems.append("resources %s, not %s" % (sorted(tree), wanted))
    if any(language != 0 for language in tree.values()):
        problems.append("a resource is not language neutral")

    if manifest_path is not None and manifest != open(manifest_path, "rb").read():
        problems.append("the manifest resource is not the bytes of %s" % manifest_path)
    if execution_level is not None:
        try:
            levels = [element.get("level") for element in ElementTree.fromstring(manifest or b"").iter()
                      if element.tag.endswith("}requestedExecutionLevel")]
        except ElementTree.ParseError as error:
            levels = ["unreadable: %s" % error]
        if levels != ([] if execution_level == "none" else [execution_level]):
            problems.append("execution levels %s in the manifest, not %s" % (levels, execution_level))

    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                if table.LangID != b"000004b0":
                    problems.append("string table %s, not 000004b0" % table.LangID)
                for key, value in table.entries.items():
                    strings[key.decode()] = value.decode()
    for key, value in expected.items():
        if strings.get(key) != value:
            problems.append("%s is %r, not %r" % (key, strings.get(key), value))

    if opt.CheckSum != pe.generate_checksum():
        problems.append("stored checksum 0x%08x, computed 0x%08x" % (opt.CheckSum, pe.generate_checksum()))

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
