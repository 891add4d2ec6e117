import { CalendarPlus, CircleCheck, RefreshCw, User, UserCheck, type LucideIcon } from "lucide-react";
import { useMemo, type ReactNode } from "react";
import { Markdown } from "../../components/markdown";
import { cn } from "../../lib/cn";
import { useT } from "../../lib/translate";
import type { Issue } from "../../lib/types";
import { metaText, shownDate } from "./dates";
import type { IssueContext } from "./issue-context";
import { childrenOf, summariesOf } from "./related";
import { RelatedIssueRow } from "./related-issue-row";

function MetaItem({ icon: Icon, title, children }: { icon: LucideIcon; title: string; children: ReactNode }) {
  return (
    <span className="inline-flex items-center gap-1" title={title}>
      <Icon className="size-3.5 shrink-0" aria-hidden="true" />
      {children}
    </span>
  );
}

function MetaRow({ issue, nested }: { issue: Issue; nested: boolean }) {
  const t = useT();
  const people = [
    { key: "assignee", icon: UserCheck, label: t("issue.meta.assignee", "Assignee"), value: metaText(issue.assignee) },
    { key: "owner", icon: User, label: t("issue.meta.owner", "Owner"), value: metaText(issue.owner) },
  ];
  const dates = [
    { key: "created", icon: CalendarPlus, label: t("issue.meta.created", "Created"), value: metaText(issue.created_at) },
    { key: "updated", icon: RefreshCw, label: t("issue.meta.updated", "Updated"), value: metaText(issue.updated_at) },
    { key: "closed", icon: CircleCheck, label: t("issue.meta.closed", "Closed"), value: metaText(issue.closed_at) },
  ];
  return (
    <div
      data-meta-row
      className={cn("flex flex-wrap items-center gap-x-4 gap-y-1 text-xs text-muted-foreground", nested ? "mt-1" : "mt-3")}
    >
      {people.map(
        ({ key, icon, label, value }) =>
          value !== null && (
            <MetaItem key={key} icon={icon} title={`${label}: ${value}`}>
              {value}
            </MetaItem>
          ),
      )}
      {dates.map(({ key, icon, label, value }) => {
        if (value === null) return null;
        const date = shownDate(value);
        return (
          <MetaItem key={key} icon={icon} title={`${label} · ${date.full}`}>
            <span data-meta={key}>{date.short}</span>
          </MetaItem>
        );
      })}
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mt-5">
      <h2 className="mb-2 text-xs font-semibold tracking-wide text-muted-foreground uppercase">{title}</h2>
      {children}
    </section>
  );
}

function RelatedList({ summaries, context }: { summaries: readonly { id: string }[]; context: IssueContext }) {
  return (
    <ul className="flex flex-col gap-1">
      {summaries.map((summary, index) => (
        <li key={`${summary.id}:${index}`}>
          <RelatedIssueRow
            summary={summary}
            {...context}
            renderDetails={(issue) => <IssueDetails issue={issue} nested {...context} />}
          />
        </li>
      ))}
    </ul>
  );
}

/** The meta row and the sections of one issue; also shown inside unfolded related rows. */
export function IssueDetails({ issue, nested = false, ...context }: IssueContext & { issue: Issue; nested?: boolean }) {
  const t = useT();
  const { issues, layout, blockedIds } = context;
  const children = useMemo(() => childrenOf(issue, issues, layout, blockedIds), [issue, issues, layout, blockedIds]);
  const dependencies = summariesOf(issue.dependencies);
  const dependents = summariesOf(issue.dependents);
  const texts = [
    { key: "description", title: t("issue.section.description", "Description"), value: issue.description },
    { key: "design", title: t("issue.section.design", "Design"), value: issue.design },
    { key: "acceptance", title: t("issue.section.acceptance", "Acceptance criteria"), value: issue.acceptance_criteria },
    { key: "notes", title: t("issue.section.notes", "Notes"), value: issue.notes },
  ];

  return (
    <div data-issue-details={issue.id}>
      <MetaRow issue={issue} nested={nested} />
      {texts.map(
        ({ key, title, value }) =>
          typeof value === "string" &&
          value !== "" && (
            <Section key={key} title={title}>
              <Markdown className="break-words">{value}</Markdown>
            </Section>
          ),
      )}
      {children.length > 0 && (
        <Section
          title={t("issue.section.children", "{count, plural, one {# child} other {# children}}", { count: children.length })}
        >
          <RelatedList summaries={children} context={context} />
        </Section>
      )}
      {dependencies.length > 0 && (
        <Section title={t("issue.section.dependencies", "Depends on")}>
          <RelatedList summaries={dependencies} context={context} />
        </Section>
      )}
      {dependents.length > 0 && (
        <Section title={t("issue.section.dependents", "Blocks / depended on by")}>
          <RelatedList summaries={dependents} context={context} />
        </Section>
      )}
    </div>
  );
}
