import { useLingui } from "@lingui/react";
import { useCallback } from "react";
import { useT } from "../../lib/translate";
import type { ArchiveGroup } from "./grouping";

/** The function that names a group in the active interface language. */
export function useGroupLabel(): (group: ArchiveGroup) => string {
  const t = useT();
  const { i18n } = useLingui();
  const locale = i18n.locale;
  return useCallback(
    (group: ArchiveGroup) => {
      if (group.start === null) return t("archive.label.undated", "No date");
      const start = group.start;
      switch (group.granularity) {
        case "week":
          return t("archive.label.week", "Week of {date}", {
            date: start.toLocaleDateString(locale, { day: "numeric", month: "long" }),
          });
        case "month":
          return start.toLocaleDateString(locale, { month: "long", year: "numeric" });
        case "quarter":
          return t("archive.label.quarter", "Q{quarter} {year}", {
            quarter: Math.floor(start.getMonth() / 3) + 1,
            year: String(start.getFullYear()),
          });
        case "year":
          return String(start.getFullYear());
      }
    },
    [t, locale],
  );
}
