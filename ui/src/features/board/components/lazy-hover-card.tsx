// The issue hover card of the blocker chips, fetched when a pointer first comes near a chip
// rather than with the board: it shares its unit with the Markdown view.
import { lazy } from "react";

export const loadIssueHoverCard = () => import("../../../components/mention-chip");

export const LazyIssueHoverCard = lazy(() => loadIssueHoverCard().then((module) => ({ default: module.IssueHoverCard })));
