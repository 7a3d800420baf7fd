"""pikepdf (python3-pikepdf) as a reader of the PDF writer's documents.

    pikepdf_check.py images FILE.pdf PREFIX   each page's image, decoded, as PREFIX-N.pgm (8-bit)
    pikepdf_check.py pdfa FILE.pdf            the PDF/A-2b checks; each fault a line, exit 1

No PDF/A validator ships in Debian, so the checks are the rules a grey document of images and
invisible text can break: XMP identification, the output intent, encryption and scripts, page
boxes, /Info against the XMP, LZW, /ID, the version, and fonts (each embedded; a TrueType CIDFont
with its CIDToGIDMap).
"""

import re
import sys

import pikepdf
from pikepdf.models.image import PdfImage


def images(path, prefix):
    with pikepdf.open(path) as pdf:
        for n, page in enumerate(pdf.pages, 1):
            (name, raw), = page.images.items()
            image = PdfImage(raw).as_pil_image().convert("L")
            with open(f"{prefix}-{n}.pgm", "wb") as out:
                out.write(b"P5\n%d %d\n255\n" % image.size)
                out.write(image.tobytes())


def xmp_dates(date):
    # D:YYYYMMDDHHmmSSZ as the XMP date it must equal.
    m = re.fullmatch(r"D:(\d{4})(\d\d)(\d\d)(\d\d)(\d\d)(\d\d)Z", date)
    return m and "%s-%s-%sT%s:%s:%sZ" % m.groups()


def pdfa(path):
    faults = []
    with pikepdf.open(path) as pdf:
        if pdf.is_encrypted or "/Encrypt" in pdf.trailer:
            faults.append("the document is encrypted")
        if "/ID" not in pdf.trailer or len(pdf.trailer.ID) != 2:
            faults.append("the trailer has no /ID of two strings")
        if pdf.pdf_version > "1.7":
            faults.append(f"version {pdf.pdf_version} is above PDF/A-2's 1.7")
        root = pdf.Root
        metadata = root.get("/Metadata")
        if metadata is None:
            faults.append("no XMP metadata stream")
        else:
            if metadata.get("/Type") != "/Metadata" or metadata.get("/Subtype") != "/XML":
                faults.append("the metadata stream is not /Type /Metadata /Subtype /XML")
            if "/Filter" in metadata:
                faults.append("the metadata stream is compressed")
        meta = pdf.open_metadata()
        if meta.get("pdfaid:part") != "2" or meta.get("pdfaid:conformance") != "B":
            faults.append(
                f"XMP says part {meta.get('pdfaid:part')}, conformance "
                f"{meta.get('pdfaid:conformance')}, not 2 and B"
            )
        info = pdf.trailer.get("/Info", pikepdf.Dictionary())
        if str(info.get("/Producer", "")) != meta.get("pdf:Producer", ""):
            faults.append("/Info's /Producer and the XMP's pdf:Producer differ")
        for key, xmp in (("/CreationDate", "xmp:CreateDate"), ("/ModDate", "xmp:ModifyDate")):
            have = info.get(key)
            if (have is None) != (meta.get(xmp) is None) or (
                have is not None and xmp_dates(str(have)) != meta.get(xmp)
            ):
                faults.append(f"/Info's {key} and the XMP's {xmp} disagree")
        intents = root.get("/OutputIntents", pikepdf.Array())
        pdfa_intents = [i for i in intents if i.get("/S") == "/GTS_PDFA1"]
        if len(pdfa_intents) != 1:
            faults.append(f"{len(pdfa_intents)} /GTS_PDFA1 output intents, not 1")
        for intent in pdfa_intents:
            profile = intent.get("/DestOutputProfile")
            if profile is None:
                faults.append("the output intent has no profile")
                continue
            data = profile.read_bytes()
            if int(profile.get("/N", 0)) != 1 or data[16:20] != b"GRAY":
                faults.append("the output intent's profile is not grey (N = 1)")
            if data[8] > 4:
                faults.append(f"the ICC profile is version {data[8]}, above 4")
        for key in ("/OpenAction", "/AA", "/AcroForm"):
            if key in root:
                faults.append(f"the catalog has {key}")
        if "/Names" in root and "/JavaScript" in root.Names:
            faults.append("the document has JavaScript")
        for obj in pdf.objects:
            if isinstance(obj, pikepdf.Stream):
                d = obj.stream_dict
                filters = d.get("/Filter")
                names = [filters] if isinstance(filters, pikepdf.Name) else list(filters or [])
                if "/LZWDecode" in [str(f) for f in names]:
                    faults.append("a stream is LZW coded")
            elif isinstance(obj, pikepdf.Dictionary):
                d = obj
            else:
                continue
            if "/JS" in d or d.get("/S") == "/JavaScript":
                faults.append("an object holds JavaScript")
        for n, page in enumerate(pdf.pages, 1):
            unit = float(page.obj.get("/UserUnit", 1))
            if unit < 1:
                faults.append(f"page {n}: /UserUnit {unit} is below 1")
            for key in ("/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"):
                box = page.obj.get(key)
                if box is None:
                    continue
                w = float(box[2]) - float(box[0])
                h = float(box[3]) - float(box[1])
                if not (3 <= w <= 14400 and 3 <= h <= 14400):
                    faults.append(f"page {n}: {key} {w} x {h} is outside 3 to 14,400 units")
            if "/Annots" in page.obj:
                faults.append(f"page {n} has annotations")
            fonts = page.obj.get("/Resources", pikepdf.Dictionary()).get("/Font", {})
            for key, font in dict(fonts).items():
                for f in [font] + list(font.get("/DescendantFonts", [])):
                    if f.get("/Subtype") == "/Type0":
                        continue
                    descriptor = f.get("/FontDescriptor", pikepdf.Dictionary())
                    if not any(k in descriptor for k in ("/FontFile", "/FontFile2", "/FontFile3")):
                        faults.append(f"page {n}: font {key} is not embedded")
                    if f.get("/Subtype") == "/CIDFontType2" and "/CIDToGIDMap" not in f:
                        faults.append(f"page {n}: font {key} has no /CIDToGIDMap")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    if sys.argv[1] == "images":
        images(sys.argv[2], sys.argv[3])
        sys.exit(0)
    sys.exit(pdfa(sys.argv[2]))
