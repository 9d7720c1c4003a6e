"""The evaluation API's replies as objects. `from_dict` takes a decoded JSON object, ignores
keys it does not know and fills absent ones with defaults."""

import dataclasses
from dataclasses import dataclass, field
from typing import Any, Optional


class _FromDict:
    @classmethod
    def from_dict(cls, data):
        known = {f.name for f in dataclasses.fields(cls)}
        return cls(**{key: value for key, value in data.items() if key in known})


@dataclass
class AuthInfo(_FromDict):
    user_id: Optional[str] = None
    email: Optional[str] = None
    organization_id: Optional[str] = None
    organization_name: Optional[str] = None
    plan: Optional[str] = None


@dataclass
class EvaluationResult(_FromDict):
    run_id: Optional[str] = None
    project_name: Optional[str] = None
    run_name: Optional[str] = None
    status: Optional[str] = None
    overall_score: Optional[float] = None
    total_items: int = 0
    metric_scores: dict = field(default_factory=dict)
    items: list = field(default_factory=list)
    created_at: Optional[str] = None


@dataclass
class ProjectInfo(_FromDict):
    id: str = ""
    name: str = ""
    key: Optional[str] = None
    model_name: Optional[str] = None
    created_at: Optional[str] = None


@dataclass
class MetricInfo(_FromDict):
    id: Optional[str] = None
    key: str = ""
    display_name: str = ""
    template_id: Optional[str] = None
    value_type: str = "numeric"
    default_enabled: bool = True
    default_visible: bool = True
    default_weight: float = 1.0


@dataclass
class RunMetric(_FromDict):
    key: str = ""
    display_name: str = ""
    score: Optional[float] = None
    value_type: str = "numeric"


@dataclass
class EvalItemsPage(_FromDict):
    items: list = field(default_factory=list)
    total: int = 0
    page: int = 1
    page_size: int = 20


@dataclass
class EvalItemDetail(_FromDict):
    id: Optional[str] = None
    run_id: Optional[str] = None
    input: Any = None
    output: Any = None
    expected: Any = None
    context: Any = None
    scores: dict = field(default_factory=dict)
    metadata: dict = field(default_factory=dict)


@dataclass
class EvalTrendPoint(_FromDict):
    date: Optional[str] = None
    metric: Optional[str] = None
    score: Optional[float] = None
    run_count: int = 0


@dataclass
class EvalRunComparison(_FromDict):
    runs: list = field(default_factory=list)
    metrics: list = field(default_factory=list)
    overall_scores: dict = field(default_factory=dict)


@dataclass
class CancelResponse(_FromDict):
    job_id: Optional[str] = None
    status: Optional[str] = None
    message: Optional[str] = None


_RUNNING_STATES = ("pending", "queued", "running")
_FAILED_STATES = ("failed", "cancelled")


@dataclass(kw_only=True)
class JobStatus(_FromDict):
    job_id: str = ""
    job_type: str = ""
    status: str = ""
    progress_percent: float = 0.0
    current_item: int = 0
    total_items: int = 0
    error: Optional[str] = None

    @property
    def is_running(self):
        return self.status in _RUNNING_STATES

    @property
    def is_completed(self):
        return self.status == "completed"

    @property
    def is_failed(self):
        return self.status in _FAILED_STATES
