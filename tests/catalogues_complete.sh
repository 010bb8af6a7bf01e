#!/bin/bash
# Every text the program passes to gettext must stand in every message
# catalogue, translated, with the same printf conversions: a missing one
# shows English on a page of another language, a wrong conversion reads
# the wrong argument. Texts whose place on the LCD is fixed (the sources say
# so in a "Fits ..." comment) must fit it in every language, measured by
# WIDTHS, the program's own drawing.
set -u
src=$1
widths=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# gettext itself, the helpers that translate the text they are given, and N_,
# the mark of a text that a table holds or a caller hands on.
xgettext --keyword=gettext --keyword=N_ --keyword=assert_lcd:1 --keyword=address_editor:2 \
    --keyword=server_page:2 --keyword=edit_setting:2 \
    --keyword=confirm_page:1 --keyword=service_page_text:1 --keyword=copy_failed:1 --keyword=download_failed:2 \
    --add-comments=Fits --language=C++ --from-code=ASCII --no-location \
    -o "$work/texts.pot" "$src"/src/*.cpp "$src"/include/*.h || exit 1
count=$(grep -c '^msgid ' "$work/texts.pot")
rc=0
"$widths" "$work/texts.pot" || rc=1
for po in "$src"/po/*.po; do
    lang=$(basename "$po" .po)
    # The catalogue laid over the program's texts: flags (c-format) come
    # from the program, so every conversion is compared.
    msgmerge --quiet --no-fuzzy-matching --no-location -o "$work/$lang.po" "$po" "$work/texts.pot" || { rc=1; continue; }
    missing=$(msgattrib --untranslated --no-obsolete --no-location --no-wrap "$work/$lang.po" |
        grep '^msgid ' | grep -v '^msgid ""$')
    if [ -n "$missing" ]; then
        echo "$lang: not translated:"; echo "$missing"; rc=1
    fi
    msgfmt --check-format -o /dev/null "$work/$lang.po" || { echo "$lang: conversions differ"; rc=1; }
    "$widths" "$work/$lang.po" || rc=1
done
[ $rc -eq 0 ] && echo "all $((count - 1)) texts in every catalogue"
exit $rc
